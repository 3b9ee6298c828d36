// Against a real encoder: ffmpeg makes the streams, our split and clean
// consumers reduce them, and ffprobe must see valid streams with exactly the
// chosen programme and components. Skipped where ffmpeg is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "json/value.h"
#include "process.h"
#include "ts/clean_stream.h"
#include "ts/program_split.h"
#include "tsbuild.h"

namespace {

namespace fs = std::filesystem;
using tsbuild::Bytes;

// Searches the PATH directories in order and returns the first executable match, or an empty
// string, which SetUp takes as not installed.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end so that the last directory, which has no colon after it, is
    // tried too. With "/usr/bin:/bin" start goes 0, 9, 14, and 14 is past the length of 13.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        // An empty PATH entry leaves a bare file name with no parent directory; such entries are
        // skipped.
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// A file that cannot be opened reads as empty, so the checks on the results have to catch that.
Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is flushed and closed when the function returns, so ffprobe can read the whole file
// straight afterwards.
void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Each test works in a temporary directory of its own, where it encodes a source, reduces it with
// our consumer and probes the result.
class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        ffmpeg_ = findProgram("ffmpeg");
        ffprobe_ = findProgram("ffprobe");
        if (ffmpeg_.empty() || ffprobe_.empty()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        // mkdtemp replaces the X characters in place, so the name must be a writable array.
        char name[] = "/tmp/kv-ts-interop-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed mkdtemp; dir_ is still empty then and there
        // is nothing to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs a program to its end; returns its standard output.
    std::string run(std::vector<std::string> argv, int timeoutMs = 120000) {
        tools::Process::Options o;
        o.pipeStdin = false;
        tools::Process p = tools::Process::spawn(argv, o);
        std::string out = p.readAll(timeoutMs);
        std::string err = p.readStderr(timeoutMs);
        auto status = p.wait(timeoutMs);
        // A failure is reported with the program's error text but does not stop the test, so
        // callers still get whatever output there was.
        EXPECT_EQ(status, std::optional<int>(0)) << argv[0] << ": " << err;
        return out;
    }

    // The arguments go before the format and file name, because ffmpeg applies output options to
    // the file that follows them.
    void encode(const std::vector<std::string>& args, const fs::path& out) {
        std::vector<std::string> argv{ffmpeg_, "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"-f", "mpegts", out.string()});
        run(argv);
    }

    // Packet counting has to be asked for: it fills nb_read_packets, by which the tests tell a
    // stream with data from one merely listed in the PMT.
    json::Value probe(const fs::path& file) {
        std::string text = run({ffprobe_, "-v", "error", "-count_packets", "-show_programs", "-show_streams", "-of",
                                "json", file.string()});
        return json::parse(text);
    }

    std::string ffmpeg_, ffprobe_;
    fs::path dir_;
};

// Pairs of (codec_type, id) for the streams of a probe result or programme.
std::vector<std::pair<std::string, std::string>> streamsOf(const json::Value& v) {
    // Works on a whole probe result and on a single programme alike, since both have a "streams"
    // array. For a transport stream the id is the PID, so equal lists mean the same PIDs in the
    // same order.
    std::vector<std::pair<std::string, std::string>> s;
    for (const json::Value& st : v.get("streams").array)
        s.emplace_back(st.get("codec_type").string, st.get("id").string);
    return s;
}

TEST_F(Interop, SplitGivesOneValidProgrammeWithItsStreams) {
    fs::path in = dir_ / "two.ts";
    // Streams 0 and 1 form programme 21, streams 2 and 3 programme 22. Asking for the second one
    // shows that the split goes by number and not by position.
    encode({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=440",
            "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=880",
            "-t", "3", "-map", "0:v", "-map", "1:a", "-map", "2:v", "-map", "3:a",
            "-c:v", "mpeg2video", "-b:v", "300k", "-c:a", "mp2", "-b:a", "64k",
            "-program", "program_num=21:title=One:st=0:st=1", "-program", "program_num=22:title=Two:st=2:st=3"},
           in);
    json::Value source = probe(in);
    // Points into source, which must stay alive and unchanged while two is in use.
    const json::Value* two = nullptr;
    for (const json::Value& p : source.get("programs").array)
        if (p.get("program_num").number == 22) two = &p;
    ASSERT_NE(two, nullptr);
    auto wanted = streamsOf(*two);
    ASSERT_EQ(wanted.size(), 2u);

    Bytes input = readFile(in);
    ts::ProgramSplit split(22);
    Bytes output;
    // 7777 is not a multiple of 188 (41 packets and 69 bytes), so packets are cut apart at the
    // chunk borders and must be put together again.
    for (const Bytes& chunk : tsbuild::cutEvery(input, 7777)) {
        auto out = split.feed(chunk);
        output.insert(output.end(), out.begin(), out.end());
    }
    ASSERT_TRUE(split.pmtSeen());
    fs::path outFile = dir_ / "split.ts";
    writeFile(outFile, output);

    json::Value result = probe(outFile);
    ASSERT_EQ(result.get("programs").array.size(), 1u);
    const json::Value& program = result.get("programs").array[0];
    EXPECT_EQ(program.get("program_num").number, 22);
    EXPECT_EQ(program.get("pcr_pid").number, two->get("pcr_pid").number);
    EXPECT_EQ(streamsOf(program), wanted);
    EXPECT_EQ(streamsOf(result), wanted);  // nothing of programme 21 at all
    // Three seconds at 25 frames make about 75 video packets, so more than 10 shows real content
    // without depending on the encoder's exact count.
    for (const json::Value& st : result.get("streams").array)
        EXPECT_GT(std::atoi(st.get("nb_read_packets").string.c_str()), 10) << st.get("id").string;
}

// German is the second audio stream but first in the preferences, so taking the first stream of
// the PMT would fail here.
TEST_F(Interop, CleanKeepsVideoAndThePreferredAudio) {
    fs::path in = dir_ / "langs.ts";
    encode({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=440",
            "-f", "lavfi", "-i", "sine=frequency=660", "-t", "3", "-map", "0:v", "-map", "1:a", "-map", "2:a",
            "-c:v", "mpeg2video", "-b:v", "300k", "-c:a", "mp2", "-b:a", "64k", "-metadata:s:a:0", "language=eng",
            "-metadata:s:a:1", "language=deu"},
           in);
    json::Value source = probe(in);
    ASSERT_EQ(source.get("streams").array.size(), 3u);
    // The PID is looked up by its language tag, because ffmpeg assigns the PIDs itself.
    std::string deuId;
    for (const json::Value& st : source.get("streams").array)
        if (st.get("tags").get("language").string == "deu") deuId = st.get("id").string;
    ASSERT_FALSE(deuId.empty());

    Bytes input = readFile(in);
    ts::CleanStream clean(ts::CleanPrefs{{"deu", "eng"}, false, false, -1});
    Bytes output;
    for (const Bytes& chunk : tsbuild::cutEvery(input, 65536)) {
        const ts::CleanOutput& out = clean.feed(chunk);
        for (const ts::CleanRecord& r : out.records) {
            // This relies on the numbering of the kinds: a new kind with stream bytes numbered
            // above kRecordPmt would be left out of the file.
            if (r.kind > ts::kRecordPmt) continue;  // boundaries, source PMT and states are no stream bytes
            auto b = out.bytes(r);
            output.insert(output.end(), b.begin(), b.end());
        }
    }
    ASSERT_EQ(clean.state(), ts::kStateStreaming);
    fs::path outFile = dir_ / "clean.ts";
    writeFile(outFile, output);

    json::Value result = probe(outFile);
    auto streams = result.get("streams").array;
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].get("codec_type").string, "video");
    EXPECT_EQ(streams[1].get("codec_type").string, "audio");
    // The PID must be unchanged and the language tag still there, so our PMT has to carry the
    // stream's language descriptor over.
    EXPECT_EQ(streams[1].get("id").string, deuId);
    EXPECT_EQ(streams[1].get("tags").get("language").string, "deu");
    EXPECT_EQ(result.get("programs").array.size(), 1u);
    for (const json::Value& st : streams) EXPECT_GT(std::atoi(st.get("nb_read_packets").string.c_str()), 10);
}

}  // namespace
