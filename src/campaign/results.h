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
#include <string>
#include <string_view>
#include <vector>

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
};

// What a result line tells (parse_result_line).
struct line_info {
    uint64_t seed;
    bool fault;
    bool differs;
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

// Parses "FIRST:COUNT", "I/K" and plain decimal numbers strictly: digits
// only, no sign, no overflow.  They return false for anything else.
bool parse_u64(std::string_view text, uint64_t &value);
bool parse_seeds(std::string_view text, uint64_t &first, uint64_t &count);
bool parse_shard(std::string_view text, shard_t &s);

// What a result line says: the seed it starts with, whether the reference
// run faulted and whether the processor under test differed.
bool parse_result_line(std::string_view line, line_info &info);

// The mark after the line of a seed whose processor under test differed
// from the reference: "42 00000000c0ffee12 # differs: dut 0000000012345678".
inline constexpr std::string_view DIFFERS_MARK = " # differs: ";

// The reports file beside a results file: for each differing seed, in seed
// order, a line "## seed S (N bytes)" and the N bytes of its report.
std::string report_block(uint64_t seed, const std::string &report);
// The length of the longest prefix of `text` made of whole blocks for the
// seeds `seeds`, in that order; `blocks` receives their number.
uint64_t report_prefix(const std::string &text, const std::vector<uint64_t> &seeds,
                       size_t &blocks);

// Merges the reports files beside the shard files of `merged`: for each of
// its differing seeds, in order, the block of the one file that has its
// report.  On refusal returns false with a one-line reason in `error`.
bool merge_reports(const std::string &merged, const std::vector<std::string> &names,
                   const std::vector<std::string> &texts, std::string &out, std::string &error);

// A results file as read back.
struct parsed_file {
    std::string header;              // the leading "#" lines, as text
    shard_t shard;                   // from its shard line, 0/1 without one
    std::string identity;            // the header without the shard line
    campaign_t campaign;             // first and count from the header
    std::vector<std::string_view> lines; // the complete result lines, into `text`
    totals_t counted;                // totals of those lines
    bool complete = false;           // ended by a totals line that matches them
    uint64_t good_bytes = 0;         // the length of the complete lines' prefix
    bool torn = false;               // the last line has no line end
};

// Reads the structure of a results file held in `text`.  On a fault it
// returns false and describes it in `error` (one line, no file name).
bool parse_file(const std::string &text, parsed_file &f, std::string &error);

// Merges the shard files of one campaign into the text one run would have
// written.  On refusal returns false with a one-line reason in `error`,
// naming files by `names`.
bool merge_files(const std::vector<std::string> &names, const std::vector<std::string> &texts,
                 std::string &merged, std::string &error);

} // namespace campaign
