#pragma once
// Answers the processor's questions to the operator from a script and keeps
// what it was told.
#include <string>
#include <vector>

#include "ingest/PromptService.h"

class ScriptedPrompt : public IPromptService {
 public:
  bool AskSaveFileName(const std::string& title, const std::string& filter, const std::string& folder,
                       std::string* path) override {
    questions.push_back(title + "|" + filter + "|" + folder);
    if (answers.empty()) return false;
    *path = answers.front();
    answers.erase(answers.begin());
    return !path->empty();
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void BeginWaitCursor() override { ++waitCursors; }
  void EndWaitCursor() override { --waitCursors; }

  // An empty answer cancels the dialog.
  std::vector<std::string> answers;
  std::vector<std::string> questions;
  std::vector<std::string> errors;
  int waitCursors = 0;
};
