// The results file of a campaign: its header, its result lines, its totals
// line, and the shard scheme that splits a campaign over machines.
//
// A results file is text with "\n" line ends:
//
//   # tarnwheel-campaign results
//   # version 1a2b3c4
//   # reference model
//   # insns 100
//   [# generator wide]
//   [# profile portable]
//   # seeds 0:1000
//   # pool 205 9f3e01c2 addi add add_rc ...
//   [# shard 1/4]
//   0 00000000c0ffee12
//   1 exception SIGILL at 0000000000010328 000000007fa95920
//   ...
//   # totals tests 1000 templates 100000 faults 3 differences 0
//
// The result lines are the shell's per-seed lines without the carriage
// return, in seed order.  Everything that decides the lines is in the
// header, so two files with the same header hold the same lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"

namespace campaign {

// Shard I of K: the seeds whose offset in the range is congruent to I
// modulo K.  Every campaign is shard 0 of 1 of itself.
struct shard_t {
    uint64_t index = 0;
    uint64_t count = 1;
    bool operator==(const shard_t &) const = default;
};

// What decides a campaign's result lines.
struct campaign_t {
    std::string version;   // the program's source revision
    std::string reference; // "model" or "host"
    std::string compare;   // what the reference is compared with; empty for none
    uint64_t nr_insns = 0;
    uint64_t first = 0; // seeds first, first + 1, ... (modulo 2^64)
    uint64_t count = 0;
    std::vector<std::string> pool; // the enabled template names, in table order
    std::string generator; // "wide", or empty for the classic draw (no header line)
    std::string profile;   // "portable", or empty for the default (no header line)
};

// What a result line tells (parse_result_line).
struct line_info {
    uint64_t seed;
    bool fault;
    bool differs;
    std::string_view other; // the side a difference mark names: "model" or "dut"
};

struct totals_t {
    uint64_t tests = 0;
    uint64_t faults = 0;
    uint64_t differences = 0;
    bool operator==(const totals_t &) const = default;
    // Counts one result line.
    void count(const line_info &info)
    {
        tests++;
        faults += info.fault;
        differences += info.differs;
    }
    totals_t &operator+=(const totals_t &t)
    {
        tests += t.tests;
        faults += t.faults;
        differences += t.differences;
        return *this;
    }
};

// The 32-bit FNV-1a hash of the pool's names, each followed by a blank.
uint32_t pool_hash(const std::vector<std::string> &pool);

// The header lines of a shard's file (no shard line for 0 of 1).
std::string header_text(const campaign_t &c, shard_t s);
std::string totals_line(const campaign_t &c, const totals_t &t);

// The number of seeds in a shard, and the seed of its j-th line.
uint64_t shard_size(uint64_t count, shard_t s);
uint64_t shard_seed(const campaign_t &c, shard_t s, uint64_t j);

// Parse "FIRST:COUNT" and "I/K" strictly, each number as parse_u64 takes
// it.  They return false for anything else.
bool parse_seeds(std::string_view text, uint64_t &first, uint64_t &count);
bool parse_shard(std::string_view text, shard_t &s);

// What a result line says: the seed it starts with, whether the reference
// run faulted and whether the processor under test differed.  The line must
// be exactly of the form the workers write, and false is returned for
// anything else:
//
//   SEED RESULT [MARK]
//   RESULT = CHECKSUM | exception NAME at ADDRESS WORD
//   MARK   = " # differs: " (model RESULT | dut RESULT | dut no result (NOTE))
//
// SEED is decimal without leading zeros; CHECKSUM, ADDRESS and WORD are 16
// lower-case hexadecimal digits, the checksum and the word 32-bit values
// (so their first 8 digits are 0); NAME is a fault's name as the shell
// prints it; NOTE is 1 to 160 bytes with no NUL, tab, carriage return or
// line feed, and no blank at either end.
bool parse_result_line(std::string_view line, line_info &info);

// The totals of whole result lines, each with its line end, as the
// workers write them.
totals_t count_result_lines(std::string_view lines);

// The mark after the line of a seed whose processor under test differed
// from the reference: "42 00000000c0ffee12 # differs: dut 0000000012345678".
inline constexpr std::string_view DIFFERS_MARK = " # differs: ";

// The writer of the lines parse_result_line reads: `line` (SEED RESULT),
// then, when the other side differed (`mark` not empty), DIFFERS_MARK and
// `mark`, and the line end, appended to `lines`.
void append_result_line(std::string &lines, std::string_view line, std::string_view mark);

// MARK's "no result (NOTE)" for why a processor under test gave no result:
// tabs, carriage returns and line feeds become blanks, blanks at its end go,
// and a note longer than 160 bytes is cut to 157 and "...".
std::string no_result_text(std::string_view why);

// The reports file beside a results file: for each differing seed, in seed
// order, a line "## seed S (N bytes)" and the N bytes of its report.
std::string report_block(uint64_t seed, const std::string &report);
// The length of the longest prefix of `text` made of whole blocks for the
// seeds `seeds`, in that order; `blocks` receives their number.
uint64_t report_prefix(const std::string &text, const std::vector<uint64_t> &seeds,
                       size_t &blocks);

// The blocks of a reports file held in `text`, in order: each seed with its
// report.  False when `text` is not made of whole blocks.
bool read_reports(std::string_view text, std::vector<std::pair<uint64_t, std::string_view>> &reports);
// The summary of a reports file: its seeds grouped by the template the
// report names and by the instruction (the mnemonic of its disassembly),
// each group with its count and first seed, the largest first (equal
// counts by first seed); then the seeds not located (a report without a
// template).  Lines:
//   # tarnwheel-campaign summary: 19 differing seeds, 18 located
//   template 11 mulhw_rc first seed 3
//   instruction 11 mulhw. first seed 3
//   not located 1 first seed 7
// False, with the reason in `error`, when `text` is not whole blocks.
bool reports_summary(std::string_view text, std::string &summary, std::string &error);

// Merges the reports files of the shards of a merged campaign: for each of
// its differing seeds `differing`, in order, the block of the one file that
// has its report.  On refusal returns false with a one-line reason in
// `error`.
bool merge_reports(const std::vector<uint64_t> &differing, const std::vector<std::string> &names,
                   const std::vector<std::string> &texts, std::string &out, std::string &error);

// The lines of a file, read from a descriptor a block at a time (the memory
// it takes is that of its longest line), or of a text held whole.
class line_reader {
public:
    // The longest line a results file can hold.
    static constexpr size_t MAX_LINE = size_t{4} << 20;
    enum class got { line, end, failed, too_long };

    explicit line_reader(int fd) : fd_(fd) {}
    explicit line_reader(std::string_view text)
        : data_(text.data()), end_(text.size()), eof_(true) {}
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    // The next line without its line end, valid until the next call;
    // `ended` says whether it had one.  `failed` leaves errno set.
    got next(std::string_view &line, bool &ended);
    // The number of bytes before the next line.
    uint64_t offset() const { return offset_; }

private:
    int fd_ = -1;
    std::vector<char> buf_;
    const char *data_ = nullptr;
    size_t begin_ = 0, scan_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t offset_ = 0;
};

// What the reading of a results file has found so far.
struct file_state {
    std::string header;      // the leading "#" lines, as text
    shard_t shard;           // from its shard line, 0/1 without one
    std::string identity;    // the header without the shard line
    campaign_t campaign;     // the header's facts: first, count, insns, compare, version, reference, generator, pool
    uint64_t nr_lines = 0;   // the complete result lines
    totals_t counted;        // totals of those lines
    bool complete = false;   // ended by a totals line that matches them
    uint64_t good_bytes = 0; // the length of the complete lines' prefix
    bool torn = false;       // the last line has no line end
};

// Reads a results file a line at a time and checks each line against what
// the campaign writes: its header, then each result line's form and seed,
// then the totals and nothing after them.  A last line without its line end
// (a write cut short) ends the reading without a fault: `torn` is set and
// the line is not kept.  Faults are one line "line N: ...", lines counted
// from 1; a failed read sets read_errno() and gives its reason.
class results_reader {
public:
    explicit results_reader(int fd) : in_(fd) {}
    explicit results_reader(std::string_view text) : in_(text) {}

    // Reads the header: the "#" lines before the first result line.
    bool header(std::string &error);
    // The next result line (valid until the next call) and what it says.
    // False at the end of the result lines, with `error` set on a fault.
    bool next(std::string_view &line, line_info &info, std::string &error);

    const file_state &state() const { return f_; }
    // Where the line next() returned last begins.
    uint64_t line_start() const { return line_start_; }
    int read_errno() const { return read_errno_; }

private:
    bool fault(const std::string &why, std::string &error);
    bool read_line(std::string_view &line, bool &ended, std::string &error);

    line_reader in_;
    file_state f_;
    uint64_t line_no_ = 0, expected_ = 0, line_start_ = 0;
    bool pending_ = false, pending_ended_ = false, done_ = false;
    std::string_view pending_line_;
    int read_errno_ = 0;
};

// A results file read whole, with its result lines.
struct parsed_file : file_state {
    std::vector<std::string_view> lines; // the complete result lines, into the text
};

// Reads the structure of a results file held in `text`.  On a fault it
// returns false and describes it in `error` (one line, no file name).
bool parse_file(const std::string &text, parsed_file &f, std::string &error);

// Where a campaign continues its results file (read_resume_point).
enum class resume_status {
    fresh,    // empty or a header cut short: written anew from its start
    resume,   // continued after `keep` bytes
    complete, // complete: left as it is
    unreadable, // a read failed: `error` says why
    malformed,  // not a results file: `error` says where
    other,      // a results file of another campaign
};
struct resume_point {
    totals_t done;             // the totals of the lines kept
    uint64_t keep = 0;         // the bytes of the results file kept
    uint64_t reports_keep = 0; // the bytes of the reports file kept
};

// Reads the results file open at `fd`, from its start, for the campaign
// whose header is `header`.  With `locate`, the reports file open at
// `reports_fd` (-1 for none) is kept up to the last whole report of a
// differing seed of the file, in order, and the lines from the next
// differing seed on are not kept.  The memory it takes does not grow with
// the file.
resume_status read_resume_point(int fd, const std::string &header, bool locate, int reports_fd,
                                resume_point &p, std::string &error);

// Receives the merged text a piece at a time; false (with `error`) stops
// the merge.
using text_sink = std::function<bool(std::string_view text, std::string &error)>;

// Opens a reader of the i-th shard file from its start; null (with a whole
// line in `error`, naming the file) when it cannot.
using reader_source =
    std::function<std::unique_ptr<results_reader>(size_t i, std::string &error)>;

// Merges the shard files of one campaign, named by `names` and read by
// `open`, into the text one run would have written.  Each file is first
// read whole on its own (some at a time, in threads), then all side by side
// again while the merged text goes out: the memory it takes grows with the
// number of files, not with their lines.  The seeds whose lines differ go
// to `differing` if it is given, the totals to `totals`.  On refusal
// returns false with a one-line reason in `error`, naming files by `names`;
// nothing has gone to `out` then unless a file changed during the merge.
bool merge_shards(const std::vector<std::string> &names, const reader_source &open,
                  const text_sink &out, std::vector<uint64_t> *differing, totals_t &totals,
                  std::string &error);

// The same for files held in `texts`, into `merged`.
bool merge_files(const std::vector<std::string> &names, const std::vector<std::string> &texts,
                 std::string &merged, std::string &error);

} // namespace campaign
