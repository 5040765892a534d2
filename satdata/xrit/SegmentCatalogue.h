#pragma once
// The catalogue of received XRIT segment files, in six nested levels:
// service, file type, satellite, time, product and segment. Every level
// copies deeply (navigations are cloned) and owns what it holds; a copy never
// takes over the duty to delete files.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "satdata/Navigation.h"

class CAcquiredFile;

class CAvailableDataSegment {
 public:
  CAvailableDataSegment() = default;
  CAvailableDataSegment(const CAvailableDataSegment& other) { Assign(other); }
  CAvailableDataSegment& operator=(const CAvailableDataSegment& other);
  // Deletes the file when flagged.
  ~CAvailableDataSegment() { Reset(); }

  void Reset();

  std::string path;
  std::int32_t value = 0;
  std::unique_ptr<CNavigation> navigation;
  // Kept alive by every copy that points at it.
  std::shared_ptr<void> object;
  bool deleteFile = false;
  bool ownsObject = false;

 private:
  void Assign(const CAvailableDataSegment& other);
};

class CAvailableDataProduct {
 public:
  CAvailableDataProduct() = default;
  CAvailableDataProduct(const CAvailableDataProduct& other) { Assign(other); }
  CAvailableDataProduct& operator=(const CAvailableDataProduct& other);
  ~CAvailableDataProduct() { Reset(); }

  // Deletes the three files when flagged, then clears every field.
  void Reset();

  std::string name;
  std::int32_t value1 = -1;
  std::string text1, text2;
  std::int32_t value2 = -1;
  std::string text3, text4;
  std::int64_t startTime = 86399;
  std::int64_t endTime = 86399;
  std::int32_t value3 = 0;
  std::int32_t value4 = -1;
  std::int64_t value5 = 0;
  std::string text5;
  std::int32_t value6 = 0;
  std::string filePath;
  std::unique_ptr<CNavigation> navigation;
  std::string filePath2, filePath3;
  std::int32_t value7 = 0, value8 = 0, value9 = 0;
  std::map<std::int32_t, CAvailableDataSegment> segments;
  bool deleteFiles = false;
  bool changed = false;

 private:
  void Assign(const CAvailableDataProduct& other);
  void DeleteFiles();
};

struct CAvailableDataTime {
  CAvailableDataTime() = default;
  CAvailableDataTime(const CAvailableDataTime& other) { *this = other; }
  CAvailableDataTime& operator=(const CAvailableDataTime& other);

  std::int64_t time = 86399;
  std::map<std::string, CAvailableDataProduct> products;
  bool changed = false;
};

struct CAvailableDataSubType {
  CAvailableDataSubType() = default;
  CAvailableDataSubType(const CAvailableDataSubType& other) { *this = other; }
  CAvailableDataSubType& operator=(const CAvailableDataSubType& other);

  std::string name;
  std::map<std::int64_t, CAvailableDataTime> times;
  std::map<std::string, std::int64_t> names1, names2;
  bool changed = false;
};

struct CAvailableDataType {
  CAvailableDataType() = default;
  CAvailableDataType(const CAvailableDataType& other) { *this = other; }
  CAvailableDataType& operator=(const CAvailableDataType& other);

  std::int32_t fileType = -1;
  std::string name;
  std::map<std::string, CAvailableDataSubType> subTypes;
  bool changed = false;
};

struct CAvailableDataService {
  CAvailableDataService() = default;
  CAvailableDataService(const CAvailableDataService& other) { *this = other; }
  CAvailableDataService& operator=(const CAvailableDataService& other);

  std::string name;
  std::map<std::int32_t, CAvailableDataType> types;
  bool changed = false;
};

class CAvailableDataCatalogue {
 public:
  // Each lookup checks the levels from the service down; false when a key
  // along the way is missing (the out-object is then untouched), else the
  // found entry is copied into the out-object when one is given.
  bool FindService(const std::string& service, CAvailableDataService* out = nullptr) const;
  bool FindType(const std::string& service, std::int32_t fileType, CAvailableDataType* out = nullptr) const;
  bool FindSubType(const std::string& service, std::int32_t fileType, const std::string& satellite,
                   CAvailableDataSubType* out = nullptr) const;
  bool FindTime(const std::string& service, std::int32_t fileType, const std::string& satellite, std::int64_t time,
                CAvailableDataTime* out = nullptr) const;
  bool FindProduct(const std::string& service, std::int32_t fileType, const std::string& satellite,
                   std::int64_t time, const std::string& product, CAvailableDataProduct* out = nullptr) const;
  bool FindAvailableDataSegment(const std::string& service, std::int32_t fileType, const std::string& satellite,
                                std::int64_t time, const std::string& product, std::int32_t segment,
                                CAvailableDataSegment* out = nullptr) const;

  // Adds the entries along a received segment file's keys (service from its
  // product id, file type, satellite, acquisition time, product from its
  // channel, segment number) with its path; an entry already there for the
  // segment is replaced.
  bool AddReceivedFile(const CAcquiredFile& file);
  // The path of the prologue segment of the file's repeat cycle; empty when
  // the catalogue holds none.
  std::string FindProloguePath(const CAcquiredFile& file) const;

  std::map<std::string, CAvailableDataService>& Services() { return m_services; }
  const std::map<std::string, CAvailableDataService>& Services() const { return m_services; }

 private:
  const CAvailableDataService* ServiceEntry(const std::string& service) const;
  const CAvailableDataType* TypeEntry(const std::string& service, std::int32_t fileType) const;
  const CAvailableDataSubType* SubTypeEntry(const std::string& service, std::int32_t fileType,
                                            const std::string& satellite) const;
  const CAvailableDataTime* TimeEntry(const std::string& service, std::int32_t fileType, const std::string& satellite,
                                      std::int64_t time) const;
  const CAvailableDataProduct* ProductEntry(const std::string& service, std::int32_t fileType,
                                            const std::string& satellite, std::int64_t time,
                                            const std::string& product) const;

  std::map<std::string, CAvailableDataService> m_services;
};
