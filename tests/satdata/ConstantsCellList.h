#pragma once
// A calibration's constants list that keeps its columns and cells.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "satdata/Calibration.h"

class CellList : public IConstantsList {
 public:
  void DeleteAllColumns() override { columns.clear(); }
  void Enable(bool e) override { enabled = e; }
  int GetClientWidth() const override { return 400; }
  void InsertColumn(int, const std::string& heading, int) override { columns.push_back(heading); }
  void InsertRow(int index, const std::string& text) override { cells[{index, 0}] = text; }
  void SetItemText(int row, int column, const std::string& text) override { cells[{row, column}] = text; }
  std::string GetItemText(int row, int column) const override {
    auto it = cells.find({row, column});
    return it == cells.end() ? std::string() : it->second;
  }
  // The row whose first cell is the label; -1 when there is none.
  int Row(const std::string& label) const {
    for (const auto& [at, text] : cells)
      if (at.second == 0 && text == label) return at.first;
    return -1;
  }
  std::vector<std::string> columns;
  std::map<std::pair<int, int>, std::string> cells;
  bool enabled = false;
};
