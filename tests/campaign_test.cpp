// The campaign's file formats and the console capture they are built on.
#include <gtest/gtest.h>

#include <set>

#include "campaign/images.h"
#include "campaign/results.h"
#include "fake_console.h"
#include "mystdio.h"

using namespace campaign;

namespace {

TEST(CampaignNumbers, StrictParsing)
{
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
        uint64_t first = 0, count = 0;
        EXPECT_EQ(parse_seeds(c.text, first, count), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(count, c.count) << c.text;
        }
    }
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
    for (uint64_t count : {0u, 1u, 2u, 7u, 20u, 101u})
        for (uint64_t k : {1u, 2u, 3u, 5u, 8u, 200u}) {
            campaign_t c;
            c.first = 18446744073709551610ull; // across the wrap
            c.count = count;
            std::multiset<uint64_t> seen;
            for (uint64_t i = 0; i < k; i++) {
                uint64_t n = shard_size(count, {i, k});
                for (uint64_t j = 0; j < n; j++)
                    seen.insert(shard_seed(c, {i, k}, j) - c.first);
            }
            ASSERT_EQ(seen.size(), count) << count << " in " << k;
            uint64_t expect = 0;
            for (uint64_t offset : seen)
                EXPECT_EQ(offset, expect++);
        }
}

std::string file_of(const campaign_t &c, shard_t s, const std::vector<std::string> &lines,
                    bool totals)
{
    std::string t = header_text(c, s);
    totals_t tt;
    for (const std::string &l : lines) {
        t += l + "\n";
        line_info info;
        if (parse_result_line(l, info)) {
            tt.tests++;
            tt.faults += info.fault;
            tt.differences += info.differs;
        }
    }
    if (totals)
        t += totals_line(c, tt);
    return t;
}

TEST(CampaignFile, ReadBack)
{
    campaign_t c{"abc1234", "model", "", 10, 5, 3, {"addi", "add"}, ""};
    const std::string fault = "6 exception SIGILL at 0000000000010328 000000007fa95920";
    const std::string whole = file_of(c, {}, {"5 00000000deadbeef", fault, "7 0000000012345678"}, true);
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
            EXPECT_NE(error.find(rc.error), std::string::npos) << rc.name << ": " << error;
            continue;
        }
        EXPECT_EQ(f.complete, rc.complete) << rc.name;
        EXPECT_EQ(f.lines.size(), rc.lines) << rc.name;
        EXPECT_EQ(f.torn, rc.torn) << rc.name;
        // What is kept is exactly the whole lines.
        EXPECT_EQ(whole.compare(0, f.good_bytes, rc.text, 0, f.good_bytes), 0) << rc.name;
        EXPECT_TRUE(f.good_bytes == 0 || rc.text[f.good_bytes - 1] == '\n') << rc.name;
    }
    parsed_file f;
    std::string error;
    ASSERT_TRUE(parse_file(whole, f, error));
    EXPECT_EQ(f.counted, (totals_t{3, 1, 0}));
    EXPECT_EQ(f.header, header_text(c, {}));
}

// The reports of differing seeds are kept as far as they are whole and
// belong to the seeds, in order.
TEST(CampaignFile, ReportPrefix)
{
    const std::string a = report_block(5, "seed 5: template 3\nr3 0 1\n");
    const std::string b = report_block(9, "seed 9: template 1\n");
    const std::string text = a + b;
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
        size_t blocks = 99;
        EXPECT_EQ(report_prefix(c.text, c.seeds, blocks), c.keep) << c.name;
        EXPECT_EQ(blocks, c.blocks) << c.name;
    }
    line_info info;
    ASSERT_TRUE(parse_result_line("7 0000000012345678 # differs: dut no result (exit status 1)", info));
    EXPECT_TRUE(info.differs);
    EXPECT_FALSE(info.fault);
    ASSERT_TRUE(parse_result_line("8 exception SIGILL at 0000000000010328 000000007fa95920", info));
    EXPECT_FALSE(info.differs);
    EXPECT_TRUE(info.fault);
}

// The pool's hash covers the names and their order.
TEST(CampaignFile, PoolHash)
{
    EXPECT_NE(pool_hash({"add", "addi"}), pool_hash({"addi", "add"}));
    EXPECT_NE(pool_hash({"ad", "daddi"}), pool_hash({"add", "addi"}));
    EXPECT_EQ(pool_hash({}), 2166136261u);
}

// The captured bytes are the console's bytes.
TEST(ConsoleCapture, SameBytesAsTheConsole)
{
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
    fake_console::take();
    line();
    std::string console = fake_console::take();

    char buf[256];
    console_capture cap{buf, sizeof buf, 0};
    ASSERT_EQ(capture_console(&cap), nullptr);
    line();
    EXPECT_EQ(capture_console(nullptr), &cap);
    EXPECT_EQ(std::string(buf, cap.len), console);
    EXPECT_EQ(fake_console::take(), "") << "nothing reached the console";

    // A full buffer counts what it could not hold.
    char small[4];
    console_capture tiny{small, sizeof small, 0};
    capture_console(&tiny);
    print("abcdef");
    capture_console(nullptr);
    EXPECT_EQ(tiny.len, 6u);
    EXPECT_EQ(std::string(small, 4), "abcd");
}

TEST(CampaignImages, ReadmemhWords)
{
    std::vector<uint8_t> img(16);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(readmemh_text(img), "0807060504030201\n100f0e0d0c0b0a09\n");
}

} // namespace
