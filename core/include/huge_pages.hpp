#pragma once
// Transparent huge pages for big buffers that are about to be written in full.

#include <cstddef>

namespace larkdesk {

/// Buffers smaller than this are left to the kernel's default: a huge page is 2 MiB, and the
/// gain is in the faults and TLB misses of tens of megabytes.
inline constexpr std::size_t kHugePageAdviceMin = std::size_t{8} << 20;

/// Asks the kernel to back the whole pages of [data, data + bytes) with transparent huge pages
/// (Linux: madvise MADV_HUGEPAGE), for a buffer of at least kHugePageAdviceMin bytes whose pages
/// have not been touched yet. A hint only: nothing changes where the kernel does not support it
/// or has it switched off, and no error is reported.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace larkdesk
