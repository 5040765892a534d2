#pragma once
// A frame's image document saved beside its level 0 file by the product
// road's own writer, as the quicklook step leaves it: header, image and
// data views, information file and enhancement.
#include <string>

#include "imaging/PLAnyBmp.h"
#include "ingest/Gvarmacros.h"
#include "station/Paths.h"
#include "tests/ingest/ScanTestSupport.h"

// Saves the document of record and image under the level 0 file's base name.
inline bool SaveDocumentBeside(const std::string& level0Path, FILESNODE* record, PLBmp* image) {
  std::string folder, name;
  if (!GetFolderFromPath(level0Path, &folder) || !GetFileNameFromPath(level0Path, &name) || name.size() < 3)
    return false;
  CGvarmacros processor;
  processor.Attach(folder, folder, folder, folder, nullptr, image, image, nullptr, nullptr, nullptr);
  return processor.SaveImage(true, &folder, name.substr(0, name.size() - 3) + "qvd", nullptr, record);
}

// Scans the synthesised frame into level0Path with a scanner of its own and
// saves its document beside it.
inline bool WriteFrameWithDocument(const GvarSynthOptions& options, const std::string& level0Path) {
  CGvarSynth synth(options);
  std::string folder;
  if (!synth.WriteFile(level0Path) || !GetFolderFromPath(level0Path, &folder)) return false;
  TestScanner scanner;
  PLAnyBmp copy, display;
  if (!scanner.Start(2, "", folder, level0Path, 0, 0, 0, 1, &copy, &display, nullptr) || !WaitUntilStopped(scanner))
    return false;
  scanner.Stop();
  auto records = TakeRecords(scanner);
  return !records.empty() && copy.GetWidth() > 0 && SaveDocumentBeside(level0Path, records.back().get(), &copy);
}
