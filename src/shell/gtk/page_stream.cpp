/*
 * Serves a string held in memory as a GIO input stream, in small pieces. Blocking and non-blocking
 * reads share one function that copies the next piece and moves the offset on. The polling
 * interface reports the stream as ready at all times, so a reader in a main loop is never left
 * waiting.
 */
#include "page_stream.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The parent must be the first member, since GObject treats a pointer to this struct as one to its
// base. The string is held by pointer because GObject allocates the struct without running C++
// constructors.
struct HvnPageStream {
    GInputStream parent;
    std::string* bytes;
    std::size_t offset;
};

struct HvnPageStreamClass {
    GInputStreamClass parent_class;
};

void hvn_page_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(HvnPageStream, hvn_page_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              hvn_page_stream_pollable_init))

HvnPageStream* self(gpointer stream) {
    return reinterpret_cast<HvnPageStream*>(stream);
}

// Copies the smallest of the space offered, the chunk limit and what is left. A file of 5000 bytes
// read into a buffer of 8192 gives 3584, then 1416, then 0, which GIO takes as the end.
gssize take(HvnPageStream* s, void* buffer, gsize count) {
    const std::size_t n = std::min({static_cast<std::size_t>(count), hvn::gtk::page_chunk_bytes,
                                    s->bytes->size() - s->offset});
    std::memcpy(buffer, s->bytes->data() + s->offset, n);
    s->offset += n;
    return static_cast<gssize>(n);
}

gssize read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
    return take(self(stream), buffer, count);
}

// Frees the bytes, then must call the parent's finalize so that the base class releases its own
// part.
void finalize(GObject* object) {
    delete self(object)->bytes;
    G_OBJECT_CLASS(hvn_page_stream_parent_class)->finalize(object);
}

void hvn_page_stream_class_init(HvnPageStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = read_fn;
}

void hvn_page_stream_init(HvnPageStream* s) {
    s->bytes = nullptr;
    s->offset = 0;
}

gboolean can_poll(GPollableInputStream*) {
    return TRUE;
}

// Also true at the end of the bytes, where a read returns 0 without waiting.
gboolean is_readable(GPollableInputStream*) {
    return TRUE;
}

// The bytes are in memory: a source for the stream is ready at once.
GSource* create_source(GPollableInputStream* stream, GCancellable* cancellable) {
    // A timeout of zero fires on the next turn of the loop. The pollable source keeps its own
    // reference to it, so the local one is dropped.
    GSource* ready = g_timeout_source_new(0);
    GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
    g_source_unref(ready);
    return source;
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
    return take(self(stream), buffer, count);
}

void hvn_page_stream_pollable_init(GPollableInputStreamInterface* iface) {
    iface->can_poll = can_poll;
    iface->is_readable = is_readable;
    iface->create_source = create_source;
    iface->read_nonblocking = read_nonblocking;
}

} // namespace

namespace hvn::gtk {

// The only place that sets the bytes: a stream must be made here, because one fresh from GObject
// has a null string that a read would follow.
GInputStream* page_stream_new(std::string bytes) {
    auto* s = self(g_object_new(hvn_page_stream_get_type(), nullptr));
    s->bytes = new std::string(std::move(bytes));
    return G_INPUT_STREAM(s);
}

} // namespace hvn::gtk
