#pragma once
// The stream a page file is served from: its bytes, read at most `page_chunk_bytes` at a time.
#include <gio/gio.h>

#include <cstddef>
#include <string>

namespace hvn::gtk {

// The web view reads a served file 8 KiB at a time and hands every read to the web process in
// one message. A message over 4 KiB (its header included) travels in a shared memory region that
// both processes map and unmap for that message alone, and unmapping flushes the address
// translations of every core. Reads that keep each message under 4 KiB travel in the message
// itself, and a file arrives in less than half the time.
inline constexpr std::size_t page_chunk_bytes = 3584;

// A new stream (one reference) that owns `bytes`; it can be polled, and is always readable.
GInputStream* page_stream_new(std::string bytes);

} // namespace hvn::gtk
