/*
 * Files received segments under nested map keys and finds them again, above all the prologue that
 * belongs to an image segment. AddReceivedFile creates the levels along a file's keys; the private
 * Entry methods walk the same keys without creating anything, each building on the one above it.
 * The Find methods hand out deep copies of what those walks reach. Segments and products can carry
 * the duty to delete files from disk, which they carry out when reset, destroyed or assigned to,
 * and which copies do not inherit.
 */
#include "satdata/xrit/SegmentCatalogue.h"

#include <unistd.h>

#include "satdata/xrit/AcquiredFile.h"

namespace {

// unique_ptr members cannot be copied, so a new object of the same dynamic type is made and
// filled. The result is null when there is no source or CreateSameType yields nothing.
std::unique_ptr<CNavigation> Clone(const std::unique_ptr<CNavigation>& navigation) {
  if (!navigation) return nullptr;
  std::unique_ptr<CNavigation> copy = CNavigation::CreateSameType(navigation.get());
  if (copy) copy->CopyFrom(navigation.get());
  return copy;
}

void DeletePath(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

template <class Map>
auto* Entry(const Map& map, const typename Map::key_type& key) {
  // Uses find rather than operator[], which would insert an empty entry for a missing key. The
  // pointer refers into the map and holds only as long as that entry exists.
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void CAvailableDataSegment::Reset() {
  if (deleteFile) {
    // The flag is dropped before the deletion so that a later Reset, such as the one in the
    // destructor, does not delete again. The path must still be set at this point.
    deleteFile = false;
    DeletePath(path);
  }
  path.clear();
  value = 0;
  navigation.reset();
  object.reset();
  ownsObject = false;
}

// Leaves deleteFile and ownsObject alone on purpose of the copy rule: a new copy keeps their
// default of false, so its destruction does not remove the source's file. The object itself is
// shared, not cloned.
void CAvailableDataSegment::Assign(const CAvailableDataSegment& other) {
  path = other.path;
  value = other.value;
  navigation = Clone(other.navigation);
  object = other.object;
}

CAvailableDataSegment& CAvailableDataSegment::operator=(const CAvailableDataSegment& other) {
  if (this == &other) return *this;
  // Take the source's fields first: resetting could delete the very file
  // the source names.
  CAvailableDataSegment copy(other);
  // Deletes the file this segment named so far, if flagged, and leaves both flags false for the
  // new contents.
  Reset();
  path = std::move(copy.path);
  value = copy.value;
  navigation = std::move(copy.navigation);
  object = std::move(copy.object);
  return *this;
}

void CAvailableDataProduct::DeleteFiles() {
  if (!deleteFiles) return;
  // One flag covers all three paths; clearing it first makes each setting of the flag good for one
  // deletion only.
  deleteFiles = false;
  DeletePath(filePath);
  DeletePath(filePath2);
  DeletePath(filePath3);
}

void CAvailableDataProduct::Reset() {
  // Has to come before the paths are cleared below, or there would be nothing left to delete.
  DeleteFiles();
  name.clear();
  value1 = value2 = value4 = -1;
  text1.clear();
  text2.clear();
  text3.clear();
  text4.clear();
  text5.clear();
  startTime = endTime = CAcquiredFile::kUnsetTime;
  value3 = value6 = value7 = value8 = value9 = 0;
  value5 = 0;
  filePath.clear();
  filePath2.clear();
  filePath3.clear();
  navigation.reset();
  // Destroying the segments runs their own Reset, so segment files flagged for deletion go as
  // well, whatever this product's flag says.
  segments.clear();
  changed = false;
}

// Copies every field except deleteFiles, and marks the result unchanged. A field added to the
// class must be added here too, because both the copy constructor and the assignment rely on this
// method.
void CAvailableDataProduct::Assign(const CAvailableDataProduct& other) {
  name = other.name;
  value1 = other.value1;
  text1 = other.text1;
  text2 = other.text2;
  value2 = other.value2;
  text3 = other.text3;
  text4 = other.text4;
  startTime = other.startTime;
  endTime = other.endTime;
  value3 = other.value3;
  value4 = other.value4;
  value5 = other.value5;
  text5 = other.text5;
  value6 = other.value6;
  filePath = other.filePath;
  navigation = Clone(other.navigation);
  filePath2 = other.filePath2;
  filePath3 = other.filePath3;
  value7 = other.value7;
  value8 = other.value8;
  value9 = other.value9;
  segments = other.segments;
  changed = false;
}

CAvailableDataProduct& CAvailableDataProduct::operator=(const CAvailableDataProduct& other) {
  if (this == &other) return *this;
  CAvailableDataProduct copy(other);
  // Only the file duty needs settling here; a full Reset is not needed because Assign overwrites
  // all other fields.
  DeleteFiles();
  Assign(copy);
  deleteFiles = false;
  return *this;
}

// The copy constructor runs through this operator, so both copy the same fields. The changed flag
// describes edits to one particular object, so a copy starts without it; the three levels above
// follow the same pattern.
CAvailableDataTime& CAvailableDataTime::operator=(const CAvailableDataTime& other) {
  if (this != &other) {
    time = other.time;
    products = other.products;
    changed = false;
  }
  return *this;
}

CAvailableDataSubType& CAvailableDataSubType::operator=(const CAvailableDataSubType& other) {
  if (this != &other) {
    name = other.name;
    // Copying the map copies the whole tree below it, down to cloned navigations in products and
    // segments.
    times = other.times;
    names1 = other.names1;
    names2 = other.names2;
    changed = false;
  }
  return *this;
}

CAvailableDataType& CAvailableDataType::operator=(const CAvailableDataType& other) {
  if (this != &other) {
    fileType = other.fileType;
    name = other.name;
    subTypes = other.subTypes;
    changed = false;
  }
  return *this;
}

CAvailableDataService& CAvailableDataService::operator=(const CAvailableDataService& other) {
  if (this != &other) {
    name = other.name;
    types = other.types;
    changed = false;
  }
  return *this;
}

const CAvailableDataService* CAvailableDataCatalogue::ServiceEntry(const std::string& service) const {
  return Entry(m_services, service);
}

// A null result from the level above is passed on, so one missing key anywhere on the way ends the
// walk with null. The three lookups below chain in the same way.
const CAvailableDataType* CAvailableDataCatalogue::TypeEntry(const std::string& service, std::int32_t fileType) const {
  const CAvailableDataService* up = ServiceEntry(service);
  return up ? Entry(up->types, fileType) : nullptr;
}

const CAvailableDataSubType* CAvailableDataCatalogue::SubTypeEntry(const std::string& service, std::int32_t fileType,
                                                                   const std::string& satellite) const {
  const CAvailableDataType* up = TypeEntry(service, fileType);
  return up ? Entry(up->subTypes, satellite) : nullptr;
}

const CAvailableDataTime* CAvailableDataCatalogue::TimeEntry(const std::string& service, std::int32_t fileType,
                                                             const std::string& satellite, std::int64_t time) const {
  const CAvailableDataSubType* up = SubTypeEntry(service, fileType, satellite);
  return up ? Entry(up->times, time) : nullptr;
}

const CAvailableDataProduct* CAvailableDataCatalogue::ProductEntry(const std::string& service, std::int32_t fileType,
                                                                   const std::string& satellite, std::int64_t time,
                                                                   const std::string& product) const {
  const CAvailableDataTime* up = TimeEntry(service, fileType, satellite, time);
  return up ? Entry(up->products, product) : nullptr;
}

namespace {

template <class T>
bool Found(const T* entry, T* out) {
  if (!entry) return false;
  // The copy takes in everything below the entry, which is costly for the upper levels; passing no
  // out-object tests for presence alone. The copied entry comes out with its changed and delete
  // flags false.
  if (out) *out = *entry;
  return true;
}

}  // namespace

bool CAvailableDataCatalogue::FindService(const std::string& service, CAvailableDataService* out) const {
  return Found(ServiceEntry(service), out);
}

bool CAvailableDataCatalogue::FindType(const std::string& service, std::int32_t fileType,
                                       CAvailableDataType* out) const {
  return Found(TypeEntry(service, fileType), out);
}

bool CAvailableDataCatalogue::FindSubType(const std::string& service, std::int32_t fileType,
                                          const std::string& satellite, CAvailableDataSubType* out) const {
  return Found(SubTypeEntry(service, fileType, satellite), out);
}

bool CAvailableDataCatalogue::FindTime(const std::string& service, std::int32_t fileType,
                                       const std::string& satellite, std::int64_t time,
                                       CAvailableDataTime* out) const {
  return Found(TimeEntry(service, fileType, satellite, time), out);
}

bool CAvailableDataCatalogue::FindProduct(const std::string& service, std::int32_t fileType,
                                          const std::string& satellite, std::int64_t time, const std::string& product,
                                          CAvailableDataProduct* out) const {
  return Found(ProductEntry(service, fileType, satellite, time, product), out);
}

bool CAvailableDataCatalogue::FindAvailableDataSegment(const std::string& service, std::int32_t fileType,
                                                       const std::string& satellite, std::int64_t time,
                                                       const std::string& product, std::int32_t segment,
                                                       CAvailableDataSegment* out) const {
  const CAvailableDataProduct* up = ProductEntry(service, fileType, satellite, time, product);
  return Found(up ? Entry(up->segments, segment) : nullptr, out);
}

bool CAvailableDataCatalogue::AddReceivedFile(const CAcquiredFile& file) {
  const std::string path = file.GetFileName(false, true);
  // Checked before the first operator[] below, so a file without a path leaves no empty levels
  // behind.
  if (path.empty()) return false;
  const std::string serviceName = file.GetProductId();
  // operator[] creates the level when it is missing and otherwise returns the existing one, so
  // files with the same keys gather under one entry. Each level from here to the product is marked
  // changed, even when only a segment is replaced.
  CAvailableDataService& service = m_services[serviceName];
  service.name = serviceName;
  service.changed = true;
  CAvailableDataType& type = service.types[file.GetFileTypeCode()];
  type.fileType = file.GetFileTypeCode();
  type.name = file.GetFileTypeName();
  type.changed = true;
  const std::string satellite = file.GetSatelliteName();
  CAvailableDataSubType& subType = type.subTypes[satellite];
  subType.name = satellite;
  subType.changed = true;
  const std::int64_t time = file.GetAcquisitionTime();
  CAvailableDataTime& entry = subType.times[time];
  entry.time = time;
  entry.changed = true;
  const std::string productName = file.GetChannelName();
  CAvailableDataProduct& product = entry.products[productName];
  product.name = productName;
  product.changed = true;
  CAvailableDataSegment segment;
  segment.path = path;
  // Assigning to an existing segment first resets it, including the deletion of its file if
  // flagged. The new entry has no delete flag, so neither it nor the local segment removes the
  // received file when destroyed.
  product.segments[file.GetSegmentNumber()] = segment;
  return true;
}

std::string CAvailableDataCatalogue::FindProloguePath(const CAcquiredFile& file) const {
  const CAvailableDataProduct* product =
      ProductEntry(file.GetProductId(), 128, file.GetSatelliteName(), file.GetAcquisitionTime(), "PRO");
  if (!product) return std::string();
  const CAvailableDataSegment* segment = Entry(product->segments, 1);
  return segment ? segment->path : std::string();
}
