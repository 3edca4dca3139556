// A processor under test that serves many images: one process, started
// once, that reads a request line per image on its standard input and
// writes one answer per request on its standard output, in the order of
// the requests.  tarnwheel-bisect and the campaign's workers hand it their
// images through dut_count_runner (dut.h) in place of a run of a command
// per image.
//
// The request is the image's path and a line end.  The answer is that path
// again on a line of its own, then the FILE.out block of the registers the
// image ended with (whose empty line ends the answer; lines before its
// GPR0 line are ignored, as in a command's output) or one line "error TEXT"
// when the image gave no registers.  Nothing else may come on standard
// output; standard error is free.
//
// Several requests may be on their way at once (a campaign's worker keeps
// SERVE_DEPTH of them), so that the DUT finds its next request waiting when
// it has answered one and the worker its next answer when it has prepared
// the next image: neither waits for the other to be woken.  Each request
// in flight has an image file of its own.
//
// A served DUT that ends, answers for another image, answers more than it
// was asked, writes more than OUTPUT_LIMIT bytes without an answer or is
// not done by the timeout gives no result for the image it was answering:
// its process group is killed, and the next request starts it again.  The
// requests that were in flight behind that image go to the new process as
// they are: they cost nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "find/dut.h"

// The requests a campaign's worker keeps in flight to its served DUT, at
// most: it sends them in batches of half as many, so that a DUT that runs
// faster than the worker prepares its images is woken once a batch, not
// once an image.
inline constexpr unsigned SERVE_DEPTH = 8;

struct dut_server {
    dut_command cmd; // the program and its arguments, taken as they are

    // The answer for the image at `path`, as run_dut gives a command's run:
    // exited with status 0 and `out` the FILE.out block; failed with why in
    // `error` (an error line, or no answer); timed_out; not_started when
    // the DUT cannot be started.  The answers of requests sent before it
    // are kept for their take().
    dut_run ask(const std::string &path);

    // Sends the request for the image at `path` (starting the DUT if it is
    // not running) and returns its ticket, for take().  With `hold` set the
    // request waits for post() (or a take()), so that several go in one
    // write.
    uint64_t send(const std::string &path);
    void post() { write_requests(); }
    bool hold = false;
    // The answer to the request of `ticket`, as ask() gives it, waited for
    // as long as it takes; each ticket is taken once, in any order.
    dut_run take(uint64_t ticket);
    size_t in_flight() const { return queue.size(); }

    // Ends the DUT: its standard input is closed, then its process group is
    // killed and it is reaped, with what it left.  Requests still in flight
    // go to the next process.
    void stop();

    // Writes the image a request names: into one of a few files kept for
    // the session (one per request in flight), renamed to each image's
    // name, its bytes written over in place, so that an image costs no file
    // made and removed (the DUT reads it only once it is asked).  The file
    // is the request's until its answer.  Returns 0 or the error number.
    int put_image(const std::string &path, const void *data, size_t size);
    // Removes those files.
    void drop_image();

    bool running() const { return pid > 0; }
    pid_t process() const { return pid; }
    unsigned starts() const { return nr_starts; } // how often it was started
    // How often it was stopped for a request's failure or end: what a DUT
    // so stopped left behind is the caller's to kill, as it is not known
    // here which of the caller's children are whose.
    unsigned stops() const { return nr_stops; }

    dut_server() = default;
    dut_server(const dut_server &) = delete;
    dut_server &operator=(const dut_server &) = delete;
    ~dut_server()
    {
        stop();
        drop_image();
    }

private:
    using clock = std::chrono::steady_clock;
    struct request {
        uint64_t ticket = 0;
        std::string line;       // the path and its line end
        int slot = -1;             // the image file it names, or -1 for another file
        bool given = false;     // sent to the process that runs now
        size_t written = 0;     // of `line`, to that process
        clock::time_point since; // its timeout counts from here
        clock::time_point whole; // when its answer was whole, while what follows is awaited
    };
    struct image_file {
        int fd = -1;
        std::string path;
        std::string bytes; // what the file holds
        bool busy = false; // named by a request that has no answer yet
    };

    bool start(std::string &why);
    int reap();                     // kills and reaps the process: its status
    void halt();                    // stop(), counted in stops()
    void give_all();                // the requests to the process, starting it
    bool write_requests();          // as much as the pipe takes; false when it is gone
    bool unwritten() const;         // whether some of a request is not written yet
    void free_image(const request &r);
    void answered(dut_run run, size_t end); // the front request's answer, `end` bytes of out
    void failed(dut_run run);       // the front request gets no result; the DUT stops
    void wait_front();              // until the front request has its answer, or goes again

    pid_t pid = -1;
    int to_dut = -1, from_dut = -1, err_from_dut = -1;
    child_watch watch;
    unsigned nr_starts = 0, nr_stops = 0;
    unsigned answers_of_process = 0; // by the process that runs now
    uint64_t next_ticket = 0;
    std::deque<request> queue;         // sent, not yet answered, in order
    std::map<uint64_t, dut_run> done;  // answered, not yet taken
    std::string out, err;              // what the DUT wrote that no answer took yet
    std::vector<image_file> images;
};
