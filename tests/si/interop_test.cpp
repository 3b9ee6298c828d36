// A multiplex written by ffmpeg, read by korvane-si and by ffprobe: the two
// must agree on services, names, providers, PMT PIDs and streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core_process.h"
#include "json/value.h"

namespace {

// Has ffmpeg write a small transport stream with three programs to a temporary file, then reads
// that file with both ffprobe and korvane-si and compares the two JSON answers program by program
// and stream by stream. The programs are looked up along PATH first, and the test is skipped when
// either is absent, which an empty result here signals. All children run through capture, which
// hands back their standard output; korvane-si gets the stream on standard input, ffprobe opens
// the file itself. The file must therefore outlive both runs.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs a program to its end; its standard output, or nullopt when it failed.
std::optional<std::string> capture(const std::vector<std::string>& argv, const std::string& input = {}) {
    // A child that exits before it has read all its input would otherwise end the whole test
    // process with SIGPIPE on the write.
    tools::ignoreSigpipe();
    tools::Process p = tools::Process::spawn(argv);
    if (!input.empty()) p.write(input);
    // A child that reads to end of input would never finish while this end stays open.
    p.closeStdin();
    std::string out = p.readAll(120000);
    std::string err = p.readStderr(10000);
    auto status = p.wait(120000);
    // Exit status 4 passes like 0, so the caller still gets the text and judges the document by
    // its own complete field.
    if (status != 0 && status != 4) {
        ADD_FAILURE() << argv[0] << " failed: " << err;
        return std::nullopt;
    }
    return out;
}

// ffprobe's codec names in korvane-si's words.
std::string codecName(const std::string& ffprobeName) {
    if (ffprobeName == "mpeg2video") return "mpeg2";
    return ffprobeName;  // h264, mp2, aac, ac3 are spelt alike
}

// A file that cannot be opened gives an empty string, and capture then writes no input at all.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Interop, ServicesMatchFfprobe) {
    std::string ffmpeg = findProgram("ffmpeg"), ffprobe = findProgram("ffprobe");
    if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";

    // The process id in the name keeps test processes that run at the same time apart.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("korvane-si-interop-" + std::to_string(::getpid()) + ".ts"))
                           .string();
    // The maps give streams 0 to 4 as mpeg2video, mp2, h264, aac and ac3; the last audio source is
    // mapped twice to get two codecs from it. The st= numbers in the programs count in this map
    // order, so adding or moving a map means renumbering them. The third program has audio only.
    std::vector<std::string> make{
        ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000",
        "-t", "1",
        "-map", "0:v", "-map", "1:a", "-map", "2:v", "-map", "3:a", "-map", "3:a",
        "-c:v:0", "mpeg2video", "-c:v:1", "libx264", "-c:a:0", "mp2", "-c:a:1", "aac", "-c:a:2", "ac3",
        "-program", "program_num=101:title=First:st=0:st=1",
        "-program", "program_num=202:title=Second:st=2:st=3",
        "-program", "program_num=303:title=Radio:st=4",
        "-metadata:p:0", "service_name=Erste Sendung", "-metadata:p:0", "service_provider=Anbieter A",
        "-metadata:p:1", "service_name=Zweite", "-metadata:p:1", "service_provider=Anbieter B",
        "-metadata:p:2", "service_name=Radio Drei", "-metadata:p:2", "service_provider=Anbieter C",
        "-mpegts_transport_stream_id", "77", "-mpegts_original_network_id", "9",
        "-f", "mpegts", path};
    if (!capture(make)) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "this ffmpeg cannot write the test multiplex";
    }
    auto probeText = capture({ffprobe, "-v", "error", "-show_programs", "-of", "json", path});
    auto siText = capture({kvtest::programPath("korvane-si")}, readFile(path));
    // Both readers are done by now, and removing the file before the assertion leaves nothing
    // behind when that fails.
    std::filesystem::remove(path);
    ASSERT_TRUE(probeText && siText);

    json::Value probe = json::parse(*probeText);
    json::Value doc = json::parse(*siText);
    EXPECT_TRUE(doc.get("complete").boolean);
    EXPECT_EQ(doc.get("mux").get("tsid").number, 77);
    EXPECT_EQ(doc.get("mux").get("onid").number, 9);

    const auto& programs = probe.get("programs").array;
    const auto& services = doc.get("mux").get("services").array;
    // Without a fixed count, two empty lists would agree and the loop would check nothing.
    ASSERT_EQ(programs.size(), 3u);
    ASSERT_EQ(services.size(), programs.size());
    for (const json::Value& program : programs) {
        double sid = program.get("program_id").number;
        // Services are matched by id, so the two programs may list them in different orders.
        auto svc = std::find_if(services.begin(), services.end(),
                                [&](const json::Value& s) { return s.get("sid").number == sid; });
        ASSERT_NE(svc, services.end()) << "service " << sid;
        EXPECT_EQ(svc->get("name").string, program.get("tags").get("service_name").string);
        EXPECT_EQ(svc->get("provider").string, program.get("tags").get("service_provider").string);
        EXPECT_EQ(svc->get("pmtPid").number, program.get("pmt_pid").number);
        EXPECT_EQ(svc->get("pcrPid").number, program.get("pcr_pid").number);

        const auto& probed = program.get("streams").array;
        const auto& streams = svc->get("streams").array;
        // Streams are compared by index below, so both count and order have to agree.
        ASSERT_EQ(streams.size(), probed.size()) << "service " << sid;
        for (size_t i = 0; i < probed.size(); ++i) {
            EXPECT_EQ(streams[i].get("pid").number, std::stoi(probed[i].get("id").string, nullptr, 16));
            // ffprobe's codec tag is the stream_type, or a registration
            // such as "AC-3" where one was written.
            int tag = std::stoi(probed[i].get("codec_tag").string, nullptr, 16);
            // A stream_type is one byte: "0x001b" reads as 27 and is compared, while the four
            // characters of a registration give a far larger number and are passed over.
            if (tag < 0x100) {
                EXPECT_EQ(streams[i].get("type").number, tag);
            }
            EXPECT_EQ(streams[i].get("codec").string, codecName(probed[i].get("codec_name").string));
            EXPECT_EQ(streams[i].get("kind").string, probed[i].get("codec_type").string);
        }
    }
}

}  // namespace
