// The stream the page's files are served from, read the two ways the web view may read it.
#include <gtest/gtest.h>

#include <string>

#include "gui/test_page.hpp"
#include "shell/gtk/page_stream.hpp"

namespace hvn {
namespace {

// The sizes are the edges of the chunking: nothing, one byte, exactly one chunk, one byte more,
// which needs a second read, and a long text.
TEST(PageStream, GivesEveryByteInReadsThatFitOneMessage) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, gtk::page_chunk_bytes,
                                   gtk::page_chunk_bytes + 1, std::size_t{100'000}}) {
        SCOPED_TRACE(size);
        const std::string bytes = test::varying_bytes(size);
        GInputStream* stream = gtk::page_stream_new(bytes);
        std::string read;
        char buffer[8192];
        for (;;) {
            // A read may give less than the buffer has room for, so the loop goes on to the end of
            // the stream and joins the parts. It must not give more than page_chunk_bytes.
            const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
            ASSERT_GE(n, 0);
            ASSERT_LE(static_cast<std::size_t>(n), gtk::page_chunk_bytes);
            // Zero marks the end, which for the empty text is the first read.
            if (n == 0)
                break;
            read.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(read, bytes);
        EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
        g_object_unref(stream);
    }
}

// The web view reads asynchronously on the main loop; a pollable stream is read there without
// a worker thread.
struct AsyncReading {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::string read;
    // GIO writes here between next() and done(), so just one read may be under way at a time.
    char buffer[8192];
    bool oversized = false;
    bool failed = false;

    // Passes this object's address to the callback, so the object must stay in place until the
    // loop has ended.
    void next(GInputStream* stream) {
        g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
                                  &AsyncReading::done, this);
    }
    static void done(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<AsyncReading*>(data);
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        // Both the end (0) and an error (negative) have to quit the loop, or g_main_loop_run would
        // not return.
        if (n <= 0) {
            self->failed = n < 0;
            g_main_loop_quit(self->loop);
            return;
        }
        self->oversized |= static_cast<std::size_t>(n) > gtk::page_chunk_bytes;
        // Copied out before next() hands the same buffer to another read.
        self->read.append(self->buffer, static_cast<std::size_t>(n));
        self->next(G_INPUT_STREAM(source));
    }
};

TEST(PageStream, ReadsAsynchronouslyOnTheMainLoop) {
    const std::string bytes = test::varying_bytes(50'000);
    GInputStream* stream = gtk::page_stream_new(bytes);
    ASSERT_TRUE(G_IS_POLLABLE_INPUT_STREAM(stream));
    // Having the interface is not enough: GIO asks can_poll as well before it reads without a
    // thread.
    EXPECT_TRUE(g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)));

    AsyncReading reading;
    // This starts the first read; its callback comes once the loop runs, and done() starts the
    // ones after it.
    reading.next(stream);
    g_main_loop_run(reading.loop);
    EXPECT_FALSE(reading.failed);
    EXPECT_FALSE(reading.oversized);
    EXPECT_EQ(reading.read, bytes);
    g_main_loop_unref(reading.loop);
    g_object_unref(stream);
}

} // namespace
} // namespace hvn
