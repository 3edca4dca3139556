// The campaign's file formats and the console capture they are built on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <unistd.h>

#include "run/image_formats.h"
#include "campaign/results.h"
#include "fake_console.h"
#include "shell/console.h"
#include "shell/runner.h"

using namespace campaign;

namespace {

// A seed range is "first:count" and a shard "index/total", both in plain decimal: signs, blanks,
// hex and trailing text are refused rather than skipped.
TEST(CampaignNumbers, StrictParsing)
{
    // The largest first seed, 2^64-1, is accepted even with count 2, where the range wraps on to
    // seed 0. One more, 18446744073709551616, no longer fits 64 bits and is refused. A count of 0
    // is a valid, empty range.
    struct seeds_case {
        const char *text;
        bool ok;
        uint64_t first, count;
    } seeds[] = {
        {"0:10", true, 0, 10},
        {"18446744073709551615:2", true, 18446744073709551615ull, 2},
        {"5:0", true, 5, 0},
        {"18446744073709551616:1", false, 0, 0},
        {"10", false, 0, 0},
        {":10", false, 0, 0},
        {"1:", false, 0, 0},
        {"-1:5", false, 0, 0},
        {"+1:5", false, 0, 0},
        {"1:5:6", false, 0, 0},
        {" 1:5", false, 0, 0},
        {"0x10:5", false, 0, 0},
        {"1a:5", false, 0, 0},
    };
    for (const seeds_case &c : seeds) {
        // The numbers are compared only for accepted text; what a refused text leaves in them is
        // not part of the contract tested here.
        uint64_t first = 0, count = 0;
        EXPECT_EQ(parse_seeds(c.text, first, count), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(count, c.count) << c.text;
        }
    }
    // Shards count from 0, so 2/3 is the last of three and 3/3 is already out of range. 0/0 fails
    // because no index is below a total of 0.
    struct shard_case {
        const char *text;
        bool ok;
    } shards[] = {{"0/1", true}, {"2/3", true}, {"3/3", false}, {"3/2", false},
                  {"0/0", false}, {"1", false}, {"/2", false}, {"1/", false}, {"-1/2", false}};
    for (const shard_case &c : shards) {
        shard_t s;
        EXPECT_EQ(parse_shard(c.text, s), c.ok) << c.text;
    }
}

// The shards of a campaign hold every seed exactly once.
TEST(CampaignShards, PartitionTheSeeds)
{
    // The 200 shards are more than any of the counts, so some shards are empty and must report
    // size 0. With count 0 every shard is empty.
    for (uint64_t count : {0u, 1u, 2u, 7u, 20u, 101u})
        for (uint64_t k : {1u, 2u, 3u, 5u, 8u, 200u}) {
            campaign_t c;
            // This is 2^64-6: offset 5 is the largest seed and offset 6 is seed 0. Subtracting
            // c.first again in unsigned arithmetic turns seed 0 back into offset 6.
            c.first = 18446744073709551610ull; // across the wrap
            c.count = count;
            // A multiset keeps duplicates, so a seed handed to two shards makes the size exceed
            // the count instead of vanishing.
            std::multiset<uint64_t> seen;
            for (uint64_t i = 0; i < k; i++) {
                uint64_t n = shard_size(count, {i, k});
                for (uint64_t j = 0; j < n; j++)
                    seen.insert(shard_seed(c, {i, k}, j) - c.first);
            }
            ASSERT_EQ(seen.size(), count) << count << " in " << k;
            // The set iterates in ascending order, so the offsets must read 0, 1, 2 and so on.
            // Together with the size check this leaves no gap and no repeat.
            uint64_t expect = 0;
            for (uint64_t offset : seen)
                EXPECT_EQ(offset, expect++);
        }
}

// Puts together the text of a results file: header, the given lines and, if asked for, matching
// totals. The lines are not checked, so a test can pass a damaged one.
std::string file_of(const campaign_t &c, shard_t s, const std::vector<std::string> &lines,
                    bool totals)
{
    std::string t = header_text(c, s);
    totals_t tt;
    for (const std::string &l : lines) {
        t += l + "\n";
        line_info info;
        // Only lines that parse are counted. A damaged line like "5" goes into the text but not
        // into the totals.
        if (parse_result_line(l, info)) {
            tt.tests++;
            // The flags are bools and add 0 or 1. A line that is both a fault and a difference
            // counts in both sums.
            tt.faults += info.fault;
            tt.differences += info.differs;
        }
    }
    if (totals)
        t += totals_line(c, tt);
    return t;
}

// Reads complete, cut off and contradictory files. A file that merely stops early is accepted as
// incomplete, while one whose whole lines contradict the header or the totals is refused.
TEST(CampaignFile, ReadBack)
{
    // Ten templates per test and three seeds from 5 on, so the result lines must be those of seeds
    // 5, 6 and 7 in this order.
    campaign_t c{"abc1234", "model", "", 10, 5, 3, {"addi", "add"}, "", ""};
    const std::string fault = "6 exception SIGILL at 0000000000010328 000000007fa95920";
    const std::string whole = file_of(c, {}, {"5 00000000deadbeef", fault, "7 0000000012345678"}, true);
    // The torn rows cut `whole` in the middle of a line. "torn line" stops 10 bytes into the line
    // of seed 6, so just the line of seed 5 is kept. "torn header" ends after 40 bytes and keeps
    // no result line, yet is no error.
    struct read_case {
        std::string name, text;
        bool ok;
        bool complete;
        size_t lines;
        bool torn;
        std::string error;
    } cases[] = {
        {"complete", whole, true, true, 3, false, ""},
        {"no totals", file_of(c, {}, {"5 00000000deadbeef", fault}, false), true, false, 2, false, ""},
        {"torn line", whole.substr(0, whole.find(fault) + 10), true, false, 1, true, ""},
        {"torn header", whole.substr(0, 40), true, false, 0, true, ""},
        {"wrong seed", file_of(c, {}, {"5 00000000deadbeef", "7 0000000012345678"}, false), false,
         false, 0, false, "line 8: seed 7 where seed 6 belongs"},
        {"early totals", file_of(c, {}, {"5 00000000deadbeef"}, true), false, false, 0, false,
         "totals after 1 of 3 seeds"},
        {"wrong totals", whole.substr(0, whole.find("faults 1")) + "faults 2 differences 0\n", false,
         false, 0, false, "totals that do not match"},
        {"after totals", whole + "8 0000000000000000\n", false, false, 0, false, "text after the totals"},
        {"not ours", "hello\n", false, false, 0, false, "not a tarnwheel-campaign results file"},
        {"not a line", file_of(c, {}, {"5"}, false), false, false, 0, false, "not a result line"},
    };
    for (const read_case &rc : cases) {
        parsed_file f;
        std::string error;
        ASSERT_EQ(parse_file(rc.text, f, error), rc.ok) << rc.name << ": " << error;
        if (!rc.ok) {
            // The expected text may stand anywhere in the message, so a row names just the part
            // that tells its fault from the others.
            EXPECT_NE(error.find(rc.error), std::string::npos) << rc.name << ": " << error;
            // After a refusal the parsed fields are not looked at; only the message counts.
            continue;
        }
        EXPECT_EQ(f.complete, rc.complete) << rc.name;
        EXPECT_EQ(f.lines.size(), rc.lines) << rc.name;
        EXPECT_EQ(f.torn, rc.torn) << rc.name;
        // What is kept is exactly the whole lines.
        EXPECT_EQ(whole.compare(0, f.good_bytes, rc.text, 0, f.good_bytes), 0) << rc.name;
        // The kept prefix is empty or ends with a line end, so text appended after it starts a
        // line of its own.
        EXPECT_TRUE(f.good_bytes == 0 || rc.text[f.good_bytes - 1] == '\n') << rc.name;
    }
    parsed_file f;
    std::string error;
    ASSERT_TRUE(parse_file(whole, f, error));
    // Three tests, one fault (seed 6) and no differences, counted from the lines read.
    EXPECT_EQ(f.counted, (totals_t{3, 1, 0}));
    EXPECT_EQ(f.header, header_text(c, {}));
}

// The reports of differing seeds are kept as far as they are whole and
// belong to the seeds, in order.
TEST(CampaignFile, ReportPrefix)
{
    // Two whole reports, one after the other. Cutting the joined text at a.size() is therefore the
    // expected result wherever the second report is unusable.
    const std::string a = report_block(5, "seed 5: template 3\nr3 0 1\n");
    const std::string b = report_block(9, "seed 9: template 1\n");
    const std::string text = a + b;
    // `keep` is the number of bytes worth keeping and `blocks` the number of whole reports in
    // them. With seeds 5, 7, 9 the report of 9 stands where 7 is due, so reading stops after the
    // first. With only 9 wanted, the leading report of 5 stops it at once and nothing is kept.
    struct prefix_case {
        std::string name, text;
        std::vector<uint64_t> seeds;
        uint64_t keep;
        size_t blocks;
    } cases[] = {
        {"both", text, {5, 9}, text.size(), 2},
        {"first only wanted", text, {5}, a.size(), 1},
        {"a seed missing", text, {5, 7, 9}, a.size(), 1},
        {"torn report", text.substr(0, text.size() - 3), {5, 9}, a.size(), 1},
        {"torn heading", text.substr(0, a.size() + 6), {5, 9}, a.size(), 1},
        {"other seed first", text, {9}, 0, 0},
        {"empty", "", {5}, 0, 0},
    };
    for (const prefix_case &c : cases) {
        // 99 is no row's answer, so a call that left the counter unset would fail, also where 0
        // blocks are expected.
        size_t blocks = 99;
        EXPECT_EQ(report_prefix(c.text, c.seeds, blocks), c.keep) << c.name;
        EXPECT_EQ(blocks, c.blocks) << c.name;
    }
    // Fault and difference are separate flags: a missing result on the other side is a difference
    // but no fault, and an exception without a mark is a fault but no difference.
    line_info info;
    ASSERT_TRUE(parse_result_line("7 0000000012345678 # differs: dut no result (exit status 1)", info));
    EXPECT_TRUE(info.differs);
    EXPECT_FALSE(info.fault);
    ASSERT_TRUE(parse_result_line("8 exception SIGILL at 0000000000010328 000000007fa95920", info));
    EXPECT_FALSE(info.differs);
    EXPECT_TRUE(info.fault);
}

// A result line is taken only in the form the workers write: anything else,
// however close, is not a result line.
TEST(CampaignFile, ResultLineGrammar)
{
    // These sit on either side of the longest note allowed: 160 characters are accepted, 161
    // refused.
    const std::string note160(160, 'n'), note161(161, 'n');
    // Refused rows give only the line and false; the other members keep their defaults and are not
    // read. The two rows with a NUL byte pass an explicit length, because a string made from the
    // bare literal would end at the NUL. A checksum needs 16 digits but may use only the low 32
    // bits, so 10000000c0ffee12 fails despite its right length.
    struct line_case {
        std::string line;
        bool ok;
        uint64_t seed = 0;
        bool fault = false;
        std::string other = ""; // the side a mark names; empty for none
    } cases[] = {
        {"0 00000000c0ffee12", true, 0},
        {"18446744073709551615 00000000ffffffff", true, 18446744073709551615ull},
        {"1 exception SIGILL at 0000000000010328 000000007fa95920", true, 1, true},
        {"2 exception SIGTRAP at ffffffffffffffff 0000000000000000", true, 2, true},
        {"3 exception SIGSEGV at 0000000000010328 000000007fa95920", true, 3, true},
        {"4 exception SIGBUS at 0000000000010328 000000007fa95920", true, 4, true},
        {"5 exception SIGNAL at 0000000000010328 000000007fa95920", true, 5, true},
        {"6 00000000d95adf13 # differs: dut 0000000074205e6d", true, 6, false, "dut"},
        {"7 exception SIGILL at 0000000000010334 000000007fd831d1 # differs: model 000000004abc71ed",
         true, 7, true, "model"},
        {"8 00000000b2fc89fd # differs: model exception SIGSEGV at 0000000000010334 000000007fd831d1",
         true, 8, false, "model"},
        {"9 00000000b2fc89fd # differs: dut no result (timed out)", true, 9, false, "dut"},
        {"10 00000000b2fc89fd # differs: dut no result (exit status 1 out: a (b) err: c)", true, 10,
         false, "dut"},
        {"11 00000000b2fc89fd # differs: dut no result (" + note160 + ")", true, 11, false, "dut"},
        // The damage a file can suffer, or a hand can do.
        {"50 garbage", false},
        {"5 0000000c0ffee12", false},                 // 15 digits
        {"5 000000000c0ffee12", false},               // 17 digits
        {"5 00000000c0ffee1g", false},                // a digit that is no digit
        {"5 00000000C0FFEE12", false},                // upper case
        {"5 10000000c0ffee12", false},                // more than 32 bits
        {"5 00000000c0ffee12\r", false},              // a carriage return
        {std::string("5 00000000c0\0fee12", 18), false}, // a NUL byte
        {std::string("5 00000000c0ffee12\0", 19), false},
        {"05 00000000c0ffee12", false},               // a leading zero
        {"18446744073709551616 00000000c0ffee12", false},
        {"-5 00000000c0ffee12", false},
        {" 5 00000000c0ffee12", false},
        {"5  00000000c0ffee12", false},
        {"5 00000000c0ffee12 ", false},
        {"5", false},
        {"5 ", false},
        {"", false},
        {"5 exception", false},                       // a false fault
        {"5 exception SIGILL", false},
        {"5 exception SIGFOO at 0000000000010328 000000007fa95920", false},
        {"5 exception SIGILL at 10328 7fa95920", false},
        {"5 exception SIGILL at 0000000000010328 100000007fa95920", false},
        {"5 exception SIGILL at 0000000000010328  000000007fa95920", false},
        {"5 exception SIGILL at 0000000000010328 000000007fa95920 extra", false},
        {"5 exception  SIGILL at 0000000000010328 000000007fa95920", false},
        {"5 00000000c0ffee12 # differs:", false},     // false marks
        {"5 00000000c0ffee12 # differs: ", false},
        {"5 00000000c0ffee12 # differs: dut", false},
        {"5 00000000c0ffee12 # differs: dut ", false},
        {"5 00000000c0ffee12 # differs: host 0000000074205e6d", false},
        {"5 00000000c0ffee12 # differs: dut 74205e6d", false},
        {"5 00000000c0ffee12 # differs: model no result (timed out)", false},
        {"5 00000000c0ffee12 # differs: dut no result ()", false},
        {"5 00000000c0ffee12 # differs: dut no result (timed out", false},
        {"5 00000000c0ffee12 # differs: dut no result ( timed out)", false},
        {"5 00000000c0ffee12 # differs: dut no result (timed out )", false},
        {"5 00000000c0ffee12 # differs: dut no result (a\tb)", false},
        {"5 00000000c0ffee12 # differs: dut no result (" + note161 + ")", false},
        {"5 00000000c0ffee12 # differs: dut 0000000074205e6d # differs: dut 0000000074205e6d", false},
        {"5 00000000c0ffee12 #differs: dut 0000000074205e6d", false},
        {"5 00000000c0ffee12 # differs: dut 0000000074205e6d\r", false},
    };
    for (const line_case &c : cases) {
        line_info info;
        // A wrongly refused line ends the test, since the fields compared below would mean
        // nothing.
        ASSERT_EQ(parse_result_line(c.line, info), c.ok) << "'" << c.line << "'";
        if (!c.ok)
            continue;
        EXPECT_EQ(info.seed, c.seed) << c.line;
        EXPECT_EQ(info.fault, c.fault) << c.line;
        // A mark is what makes a line differ, so the flag must be set exactly when a side is
        // named.
        EXPECT_EQ(info.differs, !c.other.empty()) << c.line;
        EXPECT_EQ(info.other, c.other) << c.line;
    }
}

// A fault in a file is named by its line, counted from 1; a mark must name
// the side the header compares with.
// What the writer of result lines writes, the reader reads, and the
// totals count: a mark only where the other side differed, and a
// processor's note made fit the line.
TEST(CampaignFile, ResultLinesWrittenAreReadBack)
{
    // At 200 characters this is longer than a result line may carry, so the writer has to shorten
    // it.
    const std::string long_note(200, 'x');
    // `line` and `mark` go into the writer, `written` is what must come out. The flags are what
    // the reader must then find.
    struct Case {
        std::string line, mark;
        bool fault, differs;
        std::string written; // without its line end
    };
    // Each run of blanks, tabs and line ends in a note becomes one space, and those at its end are
    // dropped. The long note keeps 157 characters and gets "...", which makes 160, the most the
    // reader accepts.
    const Case cases[] = {
        {"7 00000000c0ffee12", "", false, false, "7 00000000c0ffee12"},
        {"8 00000000c0ffee12", "dut 0000000012345678", false, true,
         "8 00000000c0ffee12 # differs: dut 0000000012345678"},
        {"9 exception SIGILL at 0000000000010328 000000007fa95920", "model 0000000000000001", true, true,
         "9 exception SIGILL at 0000000000010328 000000007fa95920 # differs: model 0000000000000001"},
        {"10 00000000c0ffee12", "dut " + no_result_text("timed out\nout: a\tb\r\n  "), false, true,
         "10 00000000c0ffee12 # differs: dut no result (timed out out: a b)"},
        {"11 00000000c0ffee12", "dut " + no_result_text(long_note), false, true,
         "11 00000000c0ffee12 # differs: dut no result (" + long_note.substr(0, 157) + "...)"},
    };
    std::string all;
    totals_t expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string lines;
        // The writer adds the line end itself, and the text " # differs: " only when the mark is
        // not empty.
        append_result_line(lines, c.line, c.mark);
        EXPECT_EQ(lines, c.written + "\n");
        line_info info;
        // The parser takes a line without its line end, hence `written` and not `lines`.
        ASSERT_TRUE(parse_result_line(c.written, info));
        EXPECT_EQ(info.fault, c.fault);
        EXPECT_EQ(info.differs, c.differs);
        EXPECT_EQ(count_result_lines(lines), (totals_t{1, c.fault, c.differs}));
        all += lines;
        expected += totals_t{1, c.fault, c.differs};
    }
    // Counting the joined text must equal the sum of the single counts: five tests, one fault and
    // four differences.
    EXPECT_EQ(count_result_lines(all), expected);
}

// Checks the line number and the wording of each refusal, for a campaign that compares with
// nothing and for one compared with a dut.
TEST(CampaignFile, FaultsNameTheLine)
{
    campaign_t c{"abc1234", "model", "", 10, 5, 3, {"addi", "add"}, "", ""};
    campaign_t dut = c;
    // The first word names the side that marks in the file must carry: "dut" is accepted there and
    // "model" refused.
    dut.compare = "dut ./sim --fast";
    const std::string h = header_text(c, {}), hd = header_text(dut, {});
    // The first result line follows the header, so its number is the header's count of line ends
    // plus one.
    const size_t first = 1 + static_cast<size_t>(std::count(h.begin(), h.end(), '\n'));
    // The compare line makes this header one line longer.
    const size_t first_dut = first + 1;
    // The tail "6 garb" has no line end and passes as torn, whatever it holds. That allowance ends
    // at MAX_LINE: a longer stretch without a line end is a fault of its own.
    struct fault_case {
        std::string name, text;
        std::string error; // empty: read without a fault
    } cases[] = {
        {"not ours", "hello\n", "line 1: not a tarnwheel-campaign results file"},
        {"empty line first", "\n", "line 1: not a tarnwheel-campaign results file"},
        {"garbage", h + "5 garbage\n", "line " + std::to_string(first) + ": not a result line"},
        {"garbage second", h + "5 00000000deadbeef\n6 0000000deadbeef\n",
         "line " + std::to_string(first + 1) + ": not a result line"},
        {"a carriage return", h + "5 00000000deadbeef\r\n",
         "line " + std::to_string(first) + ": not a result line"},
        {"a mark without a compare line", h + "5 00000000deadbeef # differs: dut 0000000012345678\n",
         "line " + std::to_string(first) + ": a difference mark in a campaign that compares with nothing"},
        {"a mark of the other side", hd + "5 00000000deadbeef # differs: model 0000000012345678\n",
         "line " + std::to_string(first_dut) + ": a difference mark of model in a campaign compared with dut"},
        {"a mark of this side", hd + "5 00000000deadbeef # differs: dut 0000000012345678\n", ""},
        {"a torn garbage tail", h + "5 00000000deadbeef\n6 garb", ""},
        {"a line without end", h + std::string(line_reader::MAX_LINE + 10, '7'),
         "line " + std::to_string(first) + ": a line longer than any of a results file"},
    };
    for (const fault_case &fc : cases) {
        parsed_file f;
        std::string error;
        EXPECT_EQ(parse_file(fc.text, f, error), fc.error.empty()) << fc.name << ": " << error;
        EXPECT_EQ(error.find("line 0"), std::string::npos) << fc.name << ": " << error;
        if (!fc.error.empty()) {
            // Only the beginning is compared, so a message may go on after the text given here.
            EXPECT_EQ(error.substr(0, fc.error.size()), fc.error) << fc.name;
        }
    }
}

// A shard line can claim any number of shards: the merge refuses what its
// files cannot cover before it allocates anything for them.
TEST(CampaignFile, MergeBoundsWhatAHeaderClaims)
{
    // Four seeds, 0 to 3. Split over more than four shards, shard 0 holds seed 0 alone, which is
    // why a file with one line and totals of one test is complete.
    campaign_t c{"abc1234", "model", "", 10, 0, 4, {"addi"}, "", ""};
    // Even one byte per claimed shard would be far too much memory for the larger values. The
    // answer has to come from the single file present.
    for (uint64_t k : {100000000ull, 1000000000000ull, 18446744073709551615ull}) {
        std::string text = header_text(c, {0, k}) + "0 00000000deadbeef\n" +
                           "# totals tests 1 templates 10 faults 0 differences 0\n";
        std::string merged, error;
        EXPECT_FALSE(merge_files({"s"}, {text}, merged, error)) << k;
        EXPECT_EQ(error, "seeds missing: shard 1/" + std::to_string(k) + " (seed 1 and on) is not among the files") << k;
    }
    // Two files of 0/K and 2/K miss shard 1 first.
    std::string a = header_text(c, {0, 5}) + "0 00000000deadbeef\n# totals tests 1 templates 10 faults 0 differences 0\n";
    // Of the five shards, 1, 3 and 4 are absent, and shard 4 would hold no seed anyway. The
    // message names the lowest one missing.
    std::string b = header_text(c, {2, 5}) + "2 00000000deadbeef\n# totals tests 1 templates 10 faults 0 differences 0\n";
    std::string merged, error;
    EXPECT_FALSE(merge_files({"a", "b"}, {a, b}, merged, error));
    EXPECT_EQ(error, "seeds missing: shard 1/5 (seed 1 and on) is not among the files");
}

// The merge reads the files side by side as a single run's file, a block at
// a time, whatever the line lengths against its blocks.
TEST(CampaignFile, MergeStreamsFromDescriptors)
{
    // Seeds 7 to 5006, enough lines for the text to span many reads.
    campaign_t c{"abc1234", "model", "", 10, 7, 5000, {"addi"}, "", ""};
    const uint64_t k = 3;
    std::vector<std::string> shards(k), names;
    // Builds what a run without shards would have written: its own header, all lines in seed order
    // and the totals over all of them.
    std::string whole = header_text(c, {});
    totals_t t;
    std::vector<totals_t> shard_totals(k);
    for (uint64_t i = 0; i < k; i++)
        shards[i] = header_text(c, {i, k});
    // Line `off` goes to shard off % 3, the same dealing as shard_seed's. A merge in seed order
    // thus takes one line from each file in turn.
    for (uint64_t off = 0; off < c.count; off++) {
        char line[64];
        uint64_t seed = c.first + off;
        // Every seventh line is a fault and much longer than a checksum line, so line ends fall at
        // changing places within a block. The last number is cut to 32 bits in both forms, as the
        // grammar refuses more.
        if (off % 7 == 3)
            snprintf(line, sizeof line, "%llu exception SIGSEGV at %016llx %016llx\n",
                     static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed * 977),
                     static_cast<unsigned long long>(seed & 0xffffffff));
        else
            snprintf(line, sizeof line, "%llu %016llx\n", static_cast<unsigned long long>(seed),
                     static_cast<unsigned long long>((seed * 2654435761u) & 0xffffffff));
        whole += line;
        shards[off % k] += line;
        line_info info;
        ASSERT_TRUE(parse_result_line(std::string_view(line, strlen(line) - 1), info)) << line;
        t.count(info);
        shard_totals[off % k].count(info);
    }
    whole += totals_line(c, t);
    std::vector<int> fds;
    for (uint64_t i = 0; i < k; i++) {
        shards[i] += totals_line(c, shard_totals[i]);
        char name[] = "/tmp/campaign_test.XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // The file lives on until its descriptor is closed, so nothing stays behind in /tmp even
        // if a later check ends the test.
        unlink(name);
        ASSERT_EQ(write(fd, shards[i].data(), shards[i].size()), static_cast<ssize_t>(shards[i].size()));
        fds.push_back(fd);
        names.push_back("shard" + std::to_string(i));
    }
    std::reverse(fds.begin(), fds.end()); // the order of the files does not matter
    // Reversed like the descriptors, so each name still belongs to its file.
    std::reverse(names.begin(), names.end());
    std::string merged, error;
    totals_t merged_totals;
    std::vector<uint64_t> differing;
    // The merge opens its inputs through the first callback, by index into the names, and hands
    // out its text piece by piece through the second.
    ASSERT_TRUE(merge_shards(
        names,
        [&fds](size_t i, std::string &) {
            // Writing left the offset at the end of the file, where a reader would find nothing.
            lseek(fds[i], 0, SEEK_SET);
            return std::make_unique<results_reader>(fds[i]);
        },
        [&merged](std::string_view text, std::string &) {
            merged += text;
            return true;
        },
        &differing, merged_totals, error))
        << error;
    // Byte for byte the file of a single run, so the shard headers and the shards' own totals must
    // be gone.
    EXPECT_EQ(merged, whole);
    EXPECT_EQ(merged_totals, t);
    for (int fd : fds)
        close(fd);
}

// The pool's hash covers the names and their order.
TEST(CampaignFile, PoolHash)
{
    EXPECT_NE(pool_hash({"add", "addi"}), pool_hash({"addi", "add"}));
    // Both pools join to "addaddi", so the hash has to take in where one name ends and the next
    // begins.
    EXPECT_NE(pool_hash({"ad", "daddi"}), pool_hash({"add", "addi"}));
    EXPECT_EQ(pool_hash({}), 2166136261u);
}

// The captured bytes are the console's bytes.
TEST(ConsoleCapture, SameBytesAsTheConsole)
{
    // The same calls run twice, first to the console and then into a capture, with the largest and
    // the smallest number among them.
    auto line = [] {
        putlong(18446744073709551615ull);
        print(" exception ");
        puthex(0x10328);
        print("\r\n");
        putlong(0);
        print(" ");
        puthex(0xffffffffffffffffull);
        print("\r\n");
    };
    // Taking the text also empties the fake console, which drops whatever earlier tests printed.
    fake_console::take();
    line();
    std::string console = fake_console::take();

    char buf[256];
    console_capture cap{buf, sizeof buf, 0};
    // Setting a capture returns the one set before: none at first, and &cap when it is taken off
    // again below.
    ASSERT_EQ(capture_console(&cap), nullptr);
    line();
    EXPECT_EQ(capture_console(nullptr), &cap);
    EXPECT_EQ(std::string(buf, cap.len), console);
    EXPECT_EQ(fake_console::take(), "") << "nothing reached the console";

    // A full buffer counts what it could not hold.
    char small[4];
    // Six characters into four bytes: the first four are stored and len still becomes 6. So len
    // can exceed the buffer, and a reader must compare it with the size before using it as a
    // length.
    console_capture tiny{small, sizeof small, 0};
    capture_console(&tiny);
    print("abcdef");
    // The capture points to local buffers, so it must be taken off before they go out of scope.
    capture_console(nullptr);
    EXPECT_EQ(tiny.len, 6u);
    EXPECT_EQ(std::string(small, 4), "abcd");
}

// The campaign's result lines come from format_result: the very bytes that
// print_result puts on the console, for each kind of result and setting.
TEST(ResultText, IsWhatPrintResultPrints)
{
    std::array<uint64_t, 512> memory{};
    for (size_t i = 0; i < memory.size(); i++)
        memory[i] = 0x0101010101010101ull * (i & 0xff);
    // The global pointer is lent a local array and has to be put back before the test returns.
    // Only EXPECT checks follow, so a failing row still reaches the restore.
    uint64_t *old_mem = mem_ptr;
    mem_ptr = memory.data();
    test_result plain;
    // Every slot gets a value of its own, so a register left out or printed in the wrong place
    // changes the text.
    for (size_t n = 0; n < plain.gprs.size(); n++)
        plain.gprs[n] = 0x1111111111111111ull * (n % 16) + n;
    // A finished result carries 0 in the frame slot, as execute_testcase leaves it.
    plain.gprs[SLOT_FRAME] = 0;
    test_result faulted = plain;
    faulted.fault.signal = SIGILL;
    faulted.fault.addr = 0x10328;
    faulted.fault.word = 0x7c0007ce;
    // `r` is a reference, so the results must outlive the rows that name them.
    struct result_case {
        const char *what;
        const test_result &r;
        uint64_t seed;
        bool registers;
        hash_type_t hash;
    };
    const std::vector<result_case> cases = {
        {"checksum", plain, 42, false, JENKINS},
        {"xor", plain, 0, false, XOR},
        {"largest seed", plain, ~0ull, false, JENKINS},
        {"dump", plain, 7, true, JENKINS},
        {"fault", faulted, 4294967295u, false, JENKINS},
        {"fault with the dump on", faulted, 3, true, XOR},
    };
    for (const result_case &c : cases) {
        // Both functions read these globals, so they are set once per row, before either runs.
        setting::registers = c.registers;
        setting::hash_type = c.hash;
        // Emptied first, so that the next take holds the text of this one result only.
        fake_console::take();
        print_result(c.seed, c.r);
        std::string console = fake_console::take();
        std::array<char, RESULT_TEXT_SIZE> text;
        size_t len = format_result(c.seed, c.r, text);
        // The string is built from the returned length, which therefore must not count the closing
        // NUL checked next.
        EXPECT_EQ(std::string(text.data(), len), console) << c.what;
        EXPECT_EQ(text[len], '\0') << c.what;
        // At least one byte must stay unused after the NUL. A text that filled the array to the
        // brim could have been cut short.
        EXPECT_LT(len + 1, text.size()) << c.what;
    }
    // Later tests in the same program read these globals as well, so the dump goes off and the
    // hash back to JENKINS.
    setting::registers = false;
    setting::hash_type = JENKINS;
    mem_ptr = old_mem;
}

TEST(CampaignImages, ReadmemhWords)
{
    // Sixteen bytes make two words, and each byte has its own value so that the order shows.
    std::vector<uint8_t> img(16);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = static_cast<uint8_t>(i + 1);
    // Each line is one 64-bit word with its highest-addressed byte first: bytes 01 to 08 in memory
    // read 0807060504030201.
    EXPECT_EQ(readmemh_text(img), "0807060504030201\n100f0e0d0c0b0a09\n");
}

} // namespace
