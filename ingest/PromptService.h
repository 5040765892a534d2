#pragma once
// Questions to the operator from the ingest layer, which never calls a
// widget: the application answers them with Qt dialogs and message boxes,
// tests with scripted answers. Called on the UI thread only.
#include <string>

class IPromptService {
 public:
  virtual ~IPromptService() = default;
  // A save-file dialog starting in folder; filter in the Windows form
  // ("Urvo images (*.qvd)|*.qvd||"). False when the operator cancels.
  virtual bool AskSaveFileName(const std::string& title, const std::string& filter, const std::string& folder,
                               std::string* path) = 0;
  // Tells the operator of a failure.
  virtual void ShowError(const std::string& text) = 0;
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
};
