/*
 * Stores a yes-or-no setting through registry helpers made for check boxes, by giving them a small
 * object that holds the tick in memory.
 */
#include "ui/FilePreviewSetting.h"

#include "station/RegistryHelpers.h"

namespace {

class CBoolCheck : public ICheckBoxState {
 public:
  explicit CBoolCheck(int state) : m_state(state) {}
  int GetCheck() const override { return m_state; }
  void SetCheck(int state) override { m_state = state; }

 private:
  int m_state;
};

}  // namespace

bool CFilePreviewSetting::Read(const std::string& key) {
  if (key.empty()) return true;
  // Starts ticked, so the answer is true if the helper leaves the state alone.
  CBoolCheck check(1);
  RegistryReadCheckBox(HKEY_CURRENT_USER, key, &check, kValueName, 1);
  return check.GetCheck() != 0;
}

bool CFilePreviewSetting::Write(const std::string& key, bool on) {
  if (key.empty()) return false;
  CBoolCheck check(on ? 1 : 0);
  return RegistryWriteCheckBox(HKEY_CURRENT_USER, key, &check, kValueName) == 0;
}
