/*
 * Assembles a HOB list in a byte vector, each HOB straight after the one before. The constructor
 * puts the handoff HOB at offset 0, the add calls append in call order, and Build finishes a copy,
 * so the builder can take more HOBs and build again. Lengths given by the caller go into the
 * header unchecked, which allows malformed lists too.
 */
#include "HobBuilder.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

template <typename T>
void Append(std::vector<uint8_t>& bytes, const T& value) {
  size_t at = bytes.size();
  bytes.resize(at + sizeof(T));
  // A byte copy needs no alignment, and a raw HOB of odd length can leave this offset unaligned.
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

EFI_HOB_RESOURCE_DESCRIPTOR Resource(EFI_RESOURCE_TYPE type, uint64_t start, uint64_t length,
                                     uint16_t hobLength) {
  EFI_HOB_RESOURCE_DESCRIPTOR resource = {};
  resource.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, hobLength, 0};
  resource.ResourceType = type;
  resource.ResourceAttribute = 0x7;  // present, initialized, tested
  resource.PhysicalStart = start;
  resource.ResourceLength = length;
  return resource;
}

}  // namespace

HobBuilder::HobBuilder(EFI_BOOT_MODE bootMode) {
  EFI_HOB_HANDOFF_INFO_TABLE handoff = {};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(handoff), 0};
  handoff.Version = 0x0009;
  handoff.BootMode = bootMode;
  Append(bytes_, handoff);
}

HobBuilder& HobBuilder::AddResource(EFI_RESOURCE_TYPE type, uint64_t start, uint64_t length) {
  Append(bytes_, Resource(type, start, length, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)));
  return *this;
}

HobBuilder& HobBuilder::AddResources(std::span<const MemoryResource> resources) {
  for (const MemoryResource& r : resources) {
    AddResource(r.type, r.start, r.length);
  }
  return *this;
}

HobBuilder& HobBuilder::AddResourceWithLength(EFI_RESOURCE_TYPE type, uint64_t start,
                                              uint64_t length, uint16_t hobLength) {
  EFI_HOB_RESOURCE_DESCRIPTOR resource = Resource(type, start, length, hobLength);
  // The body is the 40 bytes after the header. With hobLength 40, AddRaw takes only the first 32
  // of them and ResourceLength drops out.
  std::vector<uint8_t> body(sizeof(resource) - sizeof(resource.Header));
  std::memcpy(body.data(), reinterpret_cast<const uint8_t*>(&resource) + sizeof(resource.Header),
              body.size());
  return AddRaw(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, hobLength, body);
}

HobBuilder& HobBuilder::AddRaw(uint16_t type, uint16_t length, const std::vector<uint8_t>& body) {
  EFI_HOB_GENERIC_HEADER header = {type, length, 0};
  size_t at = bytes_.size();
  // Without this floor a length of 4 would make size - sizeof(header) wrap below.
  size_t size = std::max<size_t>(length, sizeof(header));
  bytes_.resize(at + size, 0);
  std::memcpy(&bytes_[at], &header, sizeof(header));
  if (!body.empty()) {
    std::memcpy(&bytes_[at + sizeof(header)], body.data(),
                std::min(body.size(), size - sizeof(header)));
  }
  return *this;
}

std::vector<uint8_t> HobBuilder::Build() const {
  std::vector<uint8_t> list = bytes_;
  EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(end), 0};
  Append(list, end);
  // The handoff HOB says where the list ends.
  auto* handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(list.data());
  // This is the address of the end HOB in this very buffer: moving the vector keeps it right,
  // copying it leaves the address in the old storage.
  handoff->EfiEndOfHobList = reinterpret_cast<uintptr_t>(list.data()) + list.size() - sizeof(end);
  return list;
}

}  // namespace sim
