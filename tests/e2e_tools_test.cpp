// The command lines of tarnwheel-sim, tarnwheel-bisect and
// tarnwheel-campaign: -h, --help and --version answer alike in every tool,
// and a fault of the command line before them is still a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

struct tool {
    const char *name;
    std::string program;
    std::vector<std::string> options; // every option, which the help lists
};

// A fault of the command line ends every tool with this status.
constexpr int USAGE_STATUS = 2;

const std::vector<tool> tools = {
    {"tarnwheel-sim", TARNWHEEL_SIM_PROGRAM, {"--trace", "--trace-from", "--max-steps"}},
    {"tarnwheel-bisect",
     TARNWHEEL_BISECT_PROGRAM,
     {"--timeout", "--keep", "--reproducer", "--generator", "--disable", "--enable", "--junit"}},
    {"tarnwheel-campaign",
     TARNWHEEL_MODEL_CAMPAIGN,
     {"--seeds", "--insns", "--jobs", "--enable", "--disable", "--out", "--shard", "--compare", "--dut",
      "--timeout", "--locate", "--images", "--images-all", "--generator", "--coverage",
      "--progress-interval", "--junit", "--json", "--merge"}},
};

TEST(ToolOptions, HelpAndVersionAnswerAlikeInEveryTool)
{
    std::string revision;
    for (const tool &t : tools) {
        SCOPED_TRACE(t.name);
        program_result help = run_command(t.program, {"--help"});
        EXPECT_TRUE(help.exited(0)) << help.status << " " << help.err;
        EXPECT_EQ(help.err, "");
        EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        for (const std::string &o : t.options)
            EXPECT_NE(help.out.find("  " + o + " "), std::string::npos) << o << " in\n" << help.out;
        // The exit statuses, the usage status among them.
        EXPECT_NE(help.out.find("Exit status: 0 "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find(", 2 a wrong command line"), std::string::npos) << help.out;
        // -h is --help, and the first of them ends the command line.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-h"}, {"--help", "--no-such-option"}, {"-h", "--version"}}) {
            SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
            program_result r = run_command(t.program, args);
            EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
            EXPECT_EQ(r.out, help.out);
            EXPECT_EQ(r.err, "");
        }

        program_result version = run_command(t.program, {"--version"});
        EXPECT_TRUE(version.exited(0)) << version.status << " " << version.err;
        EXPECT_EQ(version.err, "");
        const std::string prefix = std::string(t.name) + " ";
        ASSERT_TRUE(version.out.starts_with(prefix)) << version.out;
        ASSERT_TRUE(version.out.ends_with("\n")) << version.out;
        std::string r = version.out.substr(prefix.size(), version.out.size() - prefix.size() - 1);
        EXPECT_FALSE(r.empty());
        EXPECT_EQ(r.find('\n'), std::string::npos);
        if (revision.empty())
            revision = r;
        EXPECT_EQ(r, revision); // one source revision for all

        // A fault before them is reported, with the tool's usage status.
        for (const char *later : {"--help", "-h", "--version"}) {
            SCOPED_TRACE(later);
            program_result f = run_command(t.program, {"--no-such-option", later});
            EXPECT_TRUE(f.exited(USAGE_STATUS)) << f.status << " " << f.err;
            EXPECT_EQ(f.out, "");
            // One line, which names the tool and the option.
            EXPECT_TRUE(f.err.starts_with(std::string(t.name) + ": ")) << f.err;
            EXPECT_NE(f.err.find("--no-such-option"), std::string::npos) << f.err;
            EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
            EXPECT_TRUE(f.err.ends_with("\n")) << f.err;
        }
    }

    // The revision is the one the campaign's results header records.
    program_result c = run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--seeds", "0:1", "--insns", "1"});
    EXPECT_TRUE(c.exited(0)) << c.status << " " << c.err;
    EXPECT_NE(c.out.find("\n# version " + revision + "\n"), std::string::npos) << c.out;
}

} // namespace
