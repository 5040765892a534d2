#pragma once
// Numbers and times are written in the C locale whatever the user's locale:
// files, logs and mail headers must read the same on every station. Qt sets
// the user's locale when the application object is made; call this right
// after it.
void ApplyCLocaleForNumbersAndTimes();
