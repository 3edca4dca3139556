// A processor under test that serves many images: one process, started
// once, that reads a request line per image on its standard input and
// writes one answer per request on its standard output.  tarnwheel-bisect
// and the campaign's workers hand it their images through dut_count_runner
// (dut.h) in place of a run of a command per image.
//
// The request is the image's path and a line end.  The answer is that path
// again on a line of its own, then the FILE.out block of the registers the
// image ended with (whose empty line ends the answer; lines before its
// GPR0 line are ignored, as in a command's output) or one line "error TEXT"
// when the image gave no registers.  Nothing else may come on standard
// output; standard error is free.
//
// A served DUT that ends, answers for another image, answers more than it
// was asked, writes more than OUTPUT_LIMIT bytes without an answer or is
// not done by the timeout gives no result for that image: its process group
// is killed, and the next image starts it again.
#pragma once

#include <string>
#include <sys/types.h>

#include "find/dut.h"

struct dut_server {
    dut_command cmd; // the program and its arguments, taken as they are

    // The answer for the image at `path`, as run_dut gives a command's run:
    // exited with status 0 and `out` the FILE.out block; failed with why in
    // `error` (an error line, or no answer); timed_out; not_started when
    // the DUT cannot be started.  `meanwhile`, if given, is called with
    // `ctx` once the request is sent, so that the caller's own work on the
    // image overlaps the DUT's.
    dut_run ask(const std::string &path, void (*meanwhile)(void *) = nullptr, void *ctx = nullptr);

    // Ends the DUT: its standard input is closed, then its process group is
    // killed and it is reaped, with what it left.
    void stop();

    // Writes the image a request names: one file, kept for the session
    // and renamed to each image's name, its bytes written over in place,
    // so that an image costs no file made and removed (the DUT reads it
    // only once it is asked).  Returns 0 or the error number.
    int put_image(const std::string &path, const void *data, size_t size);
    // Removes that file.
    void drop_image();

    bool running() const { return pid > 0; }
    pid_t process() const { return pid; }
    unsigned starts() const { return nr_starts; } // how often it was started

    dut_server() = default;
    dut_server(const dut_server &) = delete;
    dut_server &operator=(const dut_server &) = delete;
    ~dut_server()
    {
        stop();
        drop_image();
    }

private:
    bool start(std::string &why);

    pid_t pid = -1;
    int to_dut = -1, from_dut = -1, err_from_dut = -1;
    child_watch watch;
    unsigned nr_starts = 0;
    int image_fd = -1;
    std::string image_path;
    std::string image_bytes; // what the file holds
};
