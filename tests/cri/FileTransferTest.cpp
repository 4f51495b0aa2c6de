/*
 * Drives the CRI file requests through a test client and compares the outcome on disk, in the
 * replies and in the log with what each case expects. An accepted upload draws no reply, so a test
 * sends its requests, then calls Sync, and only after that looks at the files, the messages and
 * the log. A download is followed by its own frames: acknowledgement, init, numbered chunks,
 * finish. Messages for the user arrive through a sink that the fixture installs before the server
 * starts. A separate test without a connection checks how Base64 text is cut so that no piece
 * spells a frame token.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cri/Base64Pieces.h"
#include "cri/CriClientFixture.h"
#include "foundation/Base64.h"
#include "foundation/Filesystem.h"
#include "support/WaitUntil.h"

// Uploads and downloads of one CRI connection on a socket pair, with the
// data directory in a temporary working directory.

namespace Corvane::Test {
namespace {

using namespace std::chrono_literals;

std::string FileTransferReadFile(std::filesystem::path const& path) { return Filesystem::ReadFile(path.string()); }

// The generator's sequence is fixed by the standard, so the same size and seed give the same bytes
// in each run. Some expected chunk counts rest on that.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Every file below the directory (links not followed).
std::vector<std::string> FilesBelow(std::filesystem::path const& directory)
{
    std::vector<std::string> files;
    // The iterator does not enter linked directories, while is_directory looks through a link. The
    // fixture's link Data/out is therefore neither descended into nor listed. Empty directories do
    // not show up either.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (!entry.is_directory()) {
            files.push_back(std::filesystem::relative(entry.path(), directory).string());
        }
    }
    // Directory iteration has no defined order; sorted lists can be compared as a whole before and
    // after a request.
    std::sort(files.begin(), files.end());
    return files;
}

class FileTransferTest : public CriClientTest {
protected:
    // The base class comes first because it provides the message route and the directory used
    // here. The sink and the link are in place before Start, so no message of the connection can
    // be missed.
    void SetUp() override
    {
        CriClientTest::SetUp();
        m_MessageRoute->SetClientSink([this](std::string const& text) {
            // The sink may be called on a thread of the server while the test calls Messages, so
            // both take the lock.
            std::lock_guard<std::mutex> lock(m_MessagesLock);
            m_Messages.push_back(text);
        });
        std::filesystem::create_directories(m_Outside.path());
        // A name inside the data directory that leads out of it: the refusal tests ask for
        // out/link.txt and out/secret.txt through it.
        std::filesystem::create_directory_symlink(m_Outside.path(), m_Dir / "Data/out");
        Start();
    }

    // Waits until the reader has carried out everything sent before.
    void Sync()
    {
        // Works as a barrier because requests are taken in order: once the version is answered,
        // the ones before it are done. NextReply returns the first reply still unread, so replies
        // to earlier requests must be read before this call. It also means that a request which
        // unexpectedly draws a reply fails here.
        ASSERT_TRUE(m_Client->Request(900, "CMD GetVersion"));
        auto const reply = m_Client->NextReply();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->text, "INFO Version Corvane 17");
    }

    // Takes the messages out by swapping, so each call returns only what came since the last one.
    // The tests that loop over cases rely on this to see the messages of their own case.
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_MessagesLock);
        std::vector<std::string> messages;
        messages.swap(m_Messages);
        return messages;
    }

    // Uploads bytes in Base64 chunks of chunkSize bytes.
    void UploadBase64(std::string const& name, std::string const& bytes, std::size_t chunkSize = 50'000)
    {
        // Rounded up: 102400 bytes in chunks of 50000 give 152399 / 50000 = 3, and 0 bytes give
        // 49999 / 50000 = 0. An empty file is thus announced with 0 chunks and none is sent.
        std::size_t const chunks = (bytes.size() + chunkSize - 1) / chunkSize;
        ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit " + name + " " + std::to_string(chunks) + " 1"));
        for (std::size_t i = 0; i < chunks; ++i) {
            // The last chunk takes what is left: for 102400 bytes the third one has min(50000,
            // 2400) = 2400. Each chunk is encoded on its own and carries its own padding.
            std::size_t const size = std::min(chunkSize, bytes.size() - i * chunkSize);
            ASSERT_TRUE(m_Client->Request(
                2, "CMD UploadFileChunk " + std::to_string(i) + " " +
                       Base64::Encode(bytes.data() + i * chunkSize, static_cast<unsigned>(size))));
        }
        ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
        Sync();
    }

    // Downloads a file; the chunk texts in order, after the announcement.
    std::vector<std::string> Download(int mode, std::string const& name)
    {
        std::vector<std::string> chunks;
        // The checks here are EXPECT and ADD_FAILURE because the ASSERT macros return without a
        // value and cannot stand in a function that returns the chunks.
        EXPECT_TRUE(m_Client->Request(7, "CMD DownloadFile " + std::to_string(mode) + " " + name));
        auto const ack = m_Client->NextReply();
        EXPECT_TRUE(ack && ack->text == "CMDACK 7") << (ack ? ack->text : "<nothing>");
        auto const init = m_Client->NextReply();
        EXPECT_TRUE(init && init->text == "CMD DownloadFileInit " + std::to_string(mode));
        for (;;) {
            // The 10 seconds apply to each frame, not to the whole download.
            auto const frame = m_Client->NextReply(10s);
            if (!frame) {
                ADD_FAILURE() << "download did not finish";
                return chunks;
            }
            // The expected index is the number of chunks read so far, so a lost, repeated or
            // swapped chunk does not match and fails at the check for the finish frame. The blank
            // at the end keeps index 1 from matching 10, and an empty chunk still matches and is
            // stored as an empty string.
            std::string const chunkPrefix = "CMD DownloadFileChunk " + std::to_string(chunks.size()) + " ";
            if (frame->text.rfind(chunkPrefix, 0) == 0) {
                chunks.push_back(frame->text.substr(chunkPrefix.size()));
                continue;
            }
            EXPECT_EQ(frame->text, "CMD DownloadFileFinished " + std::to_string(chunks.size()));
            return chunks;
        }
    }

    std::string DownloadBytes(std::string const& name, std::size_t* chunkCount = nullptr)
    {
        std::string bytes;
        std::vector<std::string> const chunks = Download(1, name);
        for (std::string const& chunk : chunks) {
            // Each chunk is decoded by itself, since one that ends a file or a piece may carry
            // padding in the middle of the joined text.
            std::vector<unsigned char> const decoded = Base64::Decode(chunk);
            bytes.append(decoded.begin(), decoded.end());
        }
        if (chunkCount != nullptr) {
            *chunkCount = chunks.size();
        }
        return bytes;
    }

    // Stands for the world outside the data directory; tests put files here that must not be
    // delivered, or check that it stays empty.
    TempDir m_Outside;
    // Guards m_Messages, which the sink fills and Messages empties.
    std::mutex m_MessagesLock;
    std::vector<std::string> m_Messages;
};

namespace {

TEST_F(FileTransferTest, Base64UploadsComeBackByteForByte)
{
    // The chunk count is size / 102400 + 1 in whole numbers: 0 and 1 give 1, 102400 gives 2 with
    // the empty chunk at the end, and 250000 gives 2 full chunks and one of 45200 bytes.
    struct Case {
        std::size_t size;
        std::size_t downloadChunks;
    };
    // A download chunk holds 102400 bytes; a file of whole chunks ends with
    // an empty one.
    for (Case const c : {Case{0, 1}, Case{1, 1}, Case{102'400, 2}, Case{250'000, 3}}) {
        SCOPED_TRACE(c.size);
        std::string const bytes = RandomBytes(c.size, static_cast<unsigned>(c.size));
        std::string const name = "Programs/new/file-" + std::to_string(c.size) + ".bin";
        UploadBase64(name, bytes);
        // Compared as a whole: a mismatch of binary data is not worth printing.
        EXPECT_TRUE(FileTransferReadFile(m_Dir / "Data" / name) == bytes);
        // Exactly one message per upload, with the size in decoded bytes and not in Base64
        // characters.
        EXPECT_EQ(Messages(), std::vector<std::string>{name + " uploaded, " + std::to_string(c.size) + " bytes"});
        std::size_t chunks = 0;
        EXPECT_TRUE(DownloadBytes(name, &chunks) == bytes);
        EXPECT_EQ(chunks, c.downloadChunks);
    }
}

TEST_F(FileTransferTest, TextUploadsKeepTheirLinesAsTheClientSentThem)
{
    // Three lines announced and sent; an empty line has two blanks
    // before the end token, one blank reads the end token itself. No mode
    // and mode 2 are text uploads.
    for (std::string const mode : {"", " 2"}) {
        // The two rounds send "3" and "3 2" behind the name. The second replaces the file of the
        // first, and both must give the same content and message.
        ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit Programs/t.txt 3" + mode));
        ASSERT_TRUE(m_Client->Send("CRISTART 12 CMD UploadFileLine first line  with blanks CRIEND\n"));
        ASSERT_TRUE(m_Client->Send("CRISTART 13 CMD UploadFileLine  CRIEND\n"));
        ASSERT_TRUE(m_Client->Send("CRISTART 14 CMD UploadFileLine CRIEND\n"));
        ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
        Sync();
        // The client sends no line feeds within its lines; the server adds one to each, the empty
        // line included.
        EXPECT_EQ(FileTransferReadFile(m_Dir / "Data/Programs/t.txt"), "first line  with blanks\n\nCRIEND\n");
        EXPECT_EQ(Messages(), std::vector<std::string>{"Programs/t.txt uploaded, 3 lines"});
    }
    // Text downloads send lines without their line feed; a last line
    // without one is still sent, a carriage return stays.
    std::ofstream(m_Dir / "Data/Programs/d.txt", std::ios::binary) << "a\r\n\nlast";
    EXPECT_EQ(Download(0, "Programs/d.txt"), (std::vector<std::string>{"a\r", "", "last"}));
    // A line ends at a 0 byte in it; thousands of short lines (several to a
    // send) come in their order.
    std::string many("ab\0cd\n", 6);
    // Only "ab" is expected of the first line, the "cd" behind the 0 byte is dropped. The string
    // above is built with its length of 6, as it would otherwise end at that byte.
    std::vector<std::string> lines{"ab"};
    for (int i = 0; i < 5000; ++i) {
        lines.push_back("line " + std::to_string(i));
        // File and expectation grow together, 5001 lines in the end, so a single line out of order
        // makes the lists differ.
        many += lines.back() + "\n";
    }
    std::ofstream(m_Dir / "Data/Programs/m.txt", std::ios::binary) << many;
    EXPECT_EQ(Download(0, "Programs/m.txt"), lines);
}

TEST_F(FileTransferTest, ShortLongAndOversizedUploadsKeepTheOldFile)
{
    std::ofstream(m_Dir / "Data/Programs/keep.txt") << "old\n";
    struct Case {
        std::string init;
        std::vector<std::string> requests;
        std::size_t limit;
        std::string message;
    };
    // 10 bytes become 16 Base64 characters. Two such chunks hold 20 bytes, beyond the limit of 15
    // in the last case.
    std::string const big = Base64::Encode("0123456789", 10);
    // The cases are too few lines, too many lines, no chunk at all, then text and binary data over
    // the limit. In the text case three lines of 4 letters make 12 bytes, or 15 with their line
    // feeds, both more than 9.
    for (Case const& c : std::vector<Case>{
             {"4", {"CMD UploadFileLine a", "CMD UploadFileLine b", "CMD UploadFileLine c"}, 1000,
              "3 of 4 lines received, the old file is kept"},
             {"1", {"CMD UploadFileLine a", "CMD UploadFileLine b"}, 1000, "2 of 1 lines received, the old file is kept"},
             {"1 1", {}, 1000, "0 of 1 chunks received, the old file is kept"},
             {"3", {"CMD UploadFileLine abcd", "CMD UploadFileLine efgh", "CMD UploadFileLine ijkl"}, 9,
              "larger than 9 bytes, the old file is kept"},
             {"2 1", {"CMD UploadFileChunk 0 " + big, "CMD UploadFileChunk 1 " + big}, 15,
              "larger than 15 bytes, the old file is kept"},
         }) {
        SCOPED_TRACE(c.init);
        Cri::CriClient::Settings settings;
        settings.maxUploadBytes = c.limit;
        // The limit is a setting given at the start, so each case starts the server anew with its
        // own.
        Start(settings);
        ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit Programs/keep.txt " + c.init));
        for (std::string const& request : c.requests) {
            ASSERT_TRUE(m_Client->Request(2, request));
        }
        ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
        Sync();
        EXPECT_EQ(FileTransferReadFile(m_Dir / "Data/Programs/keep.txt"), "old\n");
        // The old file alone in the directory shows that a refused upload leaves no partial or
        // temporary file behind.
        EXPECT_EQ(FilesBelow(m_Dir / "Data/Programs"), std::vector<std::string>{"keep.txt"});
        EXPECT_TRUE(Messages().empty()) << "no success reported";
        std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
        // Looks for the exact text among the errors, so other error lines do not disturb the test.
        EXPECT_NE(std::find(errors.begin(), errors.end(),
                            "CRI-Server: Upload of Programs/keep.txt refused: " + c.message),
                  errors.end());
    }
}

TEST_F(FileTransferTest, UploadedLinesAreLoggedCutAndEscaped)
{
    ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit Programs/l.txt 1"));
    TakeLogLines();
    // 20 characters and 5000 more. Written raw, the carriage return and the tabs could make the
    // text look like a log line of its own.
    std::string const line = "\r0.000\tFATAL:\tforged" + std::string(5000, 'x');
    ASSERT_TRUE(m_Client->Request(2, "CMD UploadFileLine " + line));
    ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
    Sync();
    std::vector<std::string> const lines = TakeLogTexts(Logging::INFO);
    auto const logged = std::find_if(lines.begin(), lines.end(),
                                     [](auto const& l) { return l.rfind("   File upload line 0: ", 0) == 0; });
    ASSERT_NE(logged, lines.end());
    // The log keeps the first 120 bytes, counted before escaping: the 20 at the front and 100 of
    // the x. Each control character then appears as four characters, and the full length of 5020
    // is named at the end.
    EXPECT_EQ(*logged, "   File upload line 0: \\x0d0.000\\x09FATAL:\\x09forged" + std::string(100, 'x') +
                           "... (5020 bytes)");
    // Cutting and escaping concern the log only; the file gets the line as it was sent.
    EXPECT_EQ(FileTransferReadFile(m_Dir / "Data/Programs/l.txt"), line + "\n");
}

TEST_F(FileTransferTest, ChunksOutOfOrderAreWrittenAndReported)
{
    ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit Programs/c.bin 3 1"));
    // Three chunks are announced and three come, but the last has index 3 where 2 is due. The
    // count is right, so the file is replaced, and the gap in the numbers only adds the warning to
    // the message.
    for (int index : {0, 1, 3}) {
        ASSERT_TRUE(m_Client->Request(2, "CMD UploadFileChunk " + std::to_string(index) + " " + Base64::Encode("ab", 2)));
    }
    // A chunk that cannot be read is dropped.
    ASSERT_TRUE(m_Client->Send("CRISTART 2 CMD UploadFileChunk CRIEND\n"));
    ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
    // The dropped chunk draws no reply, or Sync would read that one first. It is not counted
    // either: four chunks for three announced would have refused the upload.
    Sync();
    EXPECT_EQ(FileTransferReadFile(m_Dir / "Data/Programs/c.bin"), "ababab");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Programs/c.bin uploaded, 6 bytes, possibly corrupted!"});
}

TEST_F(FileTransferTest, RefusedUploadsWriteNothingAnywhere)
{
    // A regular file where the last case needs a directory.
    std::ofstream(m_Dir / "Data/afile") << "x";
    std::string const data = (m_Dir / "Data").string();
    struct Case {
        std::string name;
        std::string message;
    };
    std::string const absolute = (m_Outside / "abs.txt").string();
    // Two dots are refused anywhere in the name, even within "my..file.txt" where they do not
    // climb. The other names are absolute, lead through the link, have an empty part, or need a
    // directory where a file stands.
    for (Case const& c : std::vector<Case>{
             {"../escape.txt", "CRI-Server: Invalid path: " + data + "/../escape.txt, must not be relative!"},
             {"my..file.txt", "CRI-Server: Invalid path: " + data + "/my..file.txt, must not be relative!"},
             {absolute, "CRI-Server: Invalid path: " + absolute},
             {"out/link.txt", "CRI-Server: Invalid path: " + data + "/out/link.txt"},
             {"Programs//x.txt", "CRI-Server: Invalid path: " + data + "/Programs//x.txt"},
             {"afile/x.txt", "CRI-Server: Could not create path '" + data + "/afile': exists but is no directory"},
         }) {
        SCOPED_TRACE(c.name);
        // Lists the whole working directory and not just Data, since "../escape.txt" would land
        // beside Data.
        std::vector<std::string> const before = FilesBelow(m_Dir.path());
        ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit " + c.name + " 1"));
        ASSERT_TRUE(m_Client->Request(2, "CMD UploadFileLine written"));
        ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
        Sync();
        // One message per case: the line and the finish that follow the refused init add none of
        // their own.
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(FilesBelow(m_Dir.path()), before);
        // Checked separately because FilesBelow does not follow the link out of Data.
        EXPECT_TRUE(std::filesystem::is_empty(m_Outside.path()));
    }
    // An incomplete request is answered.
    auto const reply = Ask(4, "CMD UploadFileInit Programs/x.txt");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, "CMDERROR 4 incomplete message");
}

TEST_F(FileTransferTest, AnUploadThatCannotOpenItsFileSaysSoAndWritesNothing)
{
    // The first name cannot be opened as a file because it is a directory.
    std::filesystem::create_directories(m_Dir / "Data/Programs/dir");
    // A name the file system takes, but not with the temporary file's suffix.
    std::string const longName = "Programs/" + std::string(250, 'n');
    for (std::string const& name : {std::string("Programs/dir"), longName}) {
        SCOPED_TRACE(name);
        std::vector<std::string> const before = FilesBelow(m_Dir.path());
        ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit " + name + " 1"));
        ASSERT_TRUE(m_Client->Request(2, "CMD UploadFileLine lost"));
        ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
        Sync();
        // Sent only after Sync, because the NextReply in there skips MESSAGE frames and would
        // throw the notice away.
        m_Server->SendServerMessage();
        auto const message = m_Client->NextStartingWith("MESSAGE ");
        ASSERT_TRUE(message);
        // This error goes to the client as a MESSAGE frame and not to the fixture's sink. Only its
        // beginning is compared.
        EXPECT_EQ(message->text.rfind("MESSAGE ErrorMsg CRI-Server: Could not open upload file ", 0), 0u)
            << message->text;
        EXPECT_TRUE(Messages().empty()) << "no success reported";
        EXPECT_EQ(FilesBelow(m_Dir.path()), before);
    }
}

TEST_F(FileTransferTest, AnUnfinishedUploadLeavesTheOldFile)
{
    std::ofstream(m_Dir / "Data/Programs/keep.txt") << "old\n";
    // A second upload begins before the first finished, then the client
    // goes away in the middle of the second one.
    ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit Programs/keep.txt 2"));
    ASSERT_TRUE(m_Client->Request(2, "CMD UploadFileLine new"));
    ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit Programs/other.txt 2"));
    ASSERT_TRUE(m_Client->Request(2, "CMD UploadFileLine half"));
    // Both uploads must have reached the server before the client goes, otherwise the test would
    // not leave one open in the middle.
    Sync();
    m_Client.reset();
    // The server has to notice the closed socket by itself; StopServer comes only after that, and
    // the files are looked at once it has returned.
    ASSERT_TRUE(WaitUntil([this] { return !m_Server->IsRunning(); }, 5s));
    m_Server->StopServer();
    EXPECT_EQ(FileTransferReadFile(m_Dir / "Data/Programs/keep.txt"), "old\n");
    // Neither other.txt nor anything temporary of the two uploads remains.
    EXPECT_EQ(FilesBelow(m_Dir / "Data/Programs"), std::vector<std::string>{"keep.txt"});
}

TEST_F(FileTransferTest, DownloadsStayInsideTheDataDirectory)
{
    // The file really exists behind the link out, so the refusal of out/secret.txt cannot come
    // from a missing file.
    std::ofstream(m_Outside / "secret.txt") << "secret";
    std::filesystem::create_directories(m_Dir / "Data/Programs");
    struct Case {
        std::string request;
        std::string reply;
    };
    std::string const absolute = (m_Outside / "secret.txt").string();
    // Names that leave the data directory get the same answer whether or not a file is there; only
    // names within it are told apart as missing or not regular.
    for (Case const& c : std::vector<Case>{
             {"CMD DownloadFile 1 ../../secret.txt", "CMDERROR 1 Invalid file name"},
             {"CMD DownloadFile 1 " + absolute, "CMDERROR 1 Invalid file name"},
             {"CMD DownloadFile 1 out/secret.txt", "CMDERROR 1 Invalid file name"},
             {"CMD DownloadFile 1 Programs", "CMDERROR 1 File \"Programs\" is no regular file."},
             {"CMD DownloadFile 1 Programs/none.xml", "CMDERROR 1 File \"Programs/none.xml\" not found."},
             {"CMD DownloadFile 1   ", "CMDERROR 1 Invalid file name"},
             {"CMD DownloadFile x Programs/none.xml", "CMDERROR 1 Could not parse request"},
         }) {
        SCOPED_TRACE(c.request);
        auto const reply = Ask(1, c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.reply);
    }
    // An unknown mode is acknowledged and nothing follows.
    std::ofstream(m_Dir / "Data/Programs/p.xml") << "p";
    auto const ack = Ask(2, "CMD DownloadFile 5 Programs/p.xml");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->text, "CMDACK 2");
    auto const next = Ask(4, "CMD GetVersion");
    ASSERT_TRUE(next);
    // The version as the next reply shows that nothing came behind the acknowledgement of mode 5.
    EXPECT_EQ(next->text, "INFO Version Corvane 17");
}

TEST_F(FileTransferTest, ADirectorySwappedForALinkNeverDeliversAFileFromOutside)
{
    std::ofstream(m_Outside / "file.txt") << "secret\n";
    std::filesystem::path const inside = m_Dir / "Data/real";
    std::filesystem::create_directories(inside);
    std::ofstream(inside / "file.txt") << "inside\n";
    std::filesystem::path const swapped = m_Dir / "Data/sw";
    std::filesystem::create_directory_symlink(inside, swapped);
    // The name stands for a link into Data and for one out of it, in turn.
    std::atomic<bool> stop{false};
    // Makes each new link under a second name and renames it over the first. The rename replaces
    // the link in one step, so a request finds one of the two links and not a gap.
    std::thread swapper([&] {
        std::filesystem::path const next = m_Dir / "Data/sw.next";
        for (bool out = true; !stop.load(); out = !out) {
            // With error codes a failed step does not throw, which would end the whole program
            // from this thread; the next round tries again.
            std::error_code error;
            // A link left by a failed rename would make the creation below fail.
            std::filesystem::remove(next, error);
            std::filesystem::create_directory_symlink(out ? m_Outside.path() : inside, next, error);
            std::filesystem::rename(next, swapped, error);
        }
    });
    int delivered = 0;
    // At least 300 requests, and more until one found the link into Data:
    // on a loaded machine the swapper can be held back through all 300.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; i < 300 || (delivered == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
        ASSERT_TRUE(m_Client->Request(7, "CMD DownloadFile 0 sw/file.txt"));
        auto const reply = m_Client->NextReply();
        ASSERT_TRUE(reply);
        if (reply->text != "CMDACK 7") {
            continue; // refused at the check or at the open
        }
        auto const init = m_Client->NextReply();
        ASSERT_TRUE(init);
        for (auto frame = m_Client->NextReply(10s); frame; frame = m_Client->NextReply(10s)) {
            if (frame->text.rfind("CMD DownloadFileFinished", 0) == 0) {
                break;
            }
            // The text of the file outside would arrive as chunk 0 with "secret" and fail here. An
            // acknowledged download may also finish without a chunk.
            ASSERT_EQ(frame->text, "CMD DownloadFileChunk 0 inside");
            ++delivered;
        }
    }
    stop.store(true);
    // The thread uses local variables of this test by reference and must have ended before they
    // go.
    swapper.join();
    // Without this the test would pass if the server refused each request.
    EXPECT_GT(delivered, 0);
}

TEST_F(FileTransferTest, DownloadsWaitingBeyondTheBoundAreRefused)
{
    std::ofstream(m_Dir / "Data/big.bin", std::ios::binary) << RandomBytes(5'000'000, 5);
    // The client reads nothing until the server took every request: the
    // first transfer cannot end meanwhile (on a loaded machine the server
    // may take the later requests only after a reading client got the
    // earlier transfers whole, and then accept them).
    std::string requests;
    int const asked = 20;
    for (int id = 1; id <= asked; ++id) {
        requests += "CRISTART " + std::to_string(id) + " CMD DownloadFile 1 big.bin CRIEND\n";
    }
    // Drops older log lines, so only refusals of these requests are counted.
    TakeLogLines();
    ASSERT_TRUE(m_Client->Send(requests));
    int const beyond = asked - static_cast<int>(Cri::CriClient::MAX_QUEUED_DOWNLOADS);
    int refusedLines = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (std::string const& text : TakeLogTexts(Logging::WARN)) {
                // Each poll takes the lines out of the log, so the count is added up across polls
                // and no line counts twice.
                refusedLines += text.rfind("Download refused: ", 0) == 0 ? 1 : 0;
            }
            return refusedLines >= beyond;
        },
        std::chrono::seconds(30)))
        << refusedLines << " refusals logged";
    int acks = 0;
    int refused = 0;
    // Init, chunk and finish frames of the accepted downloads pass by uncounted; the loop ends
    // when each of the 20 requests has its answer.
    while (acks + refused < asked) {
        auto const frame = m_Client->NextReply(10s);
        ASSERT_TRUE(frame);
        if (frame->text.rfind("CMDACK ", 0) == 0) {
            ++acks;
        } else if (frame->text.rfind("CMDERROR ", 0) == 0) {
            EXPECT_NE(frame->text.find(" Too many downloads waiting, try again later."), std::string::npos)
                << frame->text;
            ++refused;
        }
    }
    // The transfer already running counts towards the bound as well, otherwise one more would have
    // been accepted.
    EXPECT_EQ(acks, static_cast<int>(Cri::CriClient::MAX_QUEUED_DOWNLOADS));
    EXPECT_EQ(refused, asked - acks);
}

TEST_F(FileTransferTest, APassiveClientDownloadsButCannotUpload)
{
    std::ofstream(m_Dir / "Data/Programs/p.txt") << "line\n";
    m_Server->SetPassive(true);
    EXPECT_EQ(Download(0, "Programs/p.txt"), std::vector<std::string>{"line"});
    ASSERT_TRUE(m_Client->Request(1, "CMD UploadFileInit Programs/q.txt 1"));
    ASSERT_TRUE(m_Client->Request(2, "CMD UploadFileLine x"));
    ASSERT_TRUE(m_Client->Request(3, "CMD UploadFileFinish"));
    // The upload requests of a passive client are dropped without a reply, as Sync finds the
    // version answer first.
    Sync();
    EXPECT_FALSE(std::filesystem::exists(m_Dir / "Data/Programs/q.txt"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(FileTransferTest, DownloadsWaitForASlowClientAndFollowEachOther)
{
    // 3000000 bytes are 29 chunks of 102400 and one of 30400, the 30 expected below. Another seed
    // could spell a frame token in the Base64 text, which adds a cut and raises the number.
    std::string const big = RandomBytes(3'000'000, 7);
    std::ofstream(m_Dir / "Data/big.bin", std::ios::binary) << big;
    std::ofstream(m_Dir / "Data/small.txt") << "one\ntwo\n";
    // Both requests at once; the client reads nothing for a while.
    ASSERT_TRUE(m_Client->Request(1, "CMD DownloadFile 1 big.bin"));
    ASSERT_TRUE(m_Client->Request(2, "CMD DownloadFile 0 small.txt"));
    std::size_t most = 0;
    auto const until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
        // Keeps the highest backlog seen over 300 ms while nothing is read, so a short peak
        // between two chunks counts too.
        most = std::max(most, m_Server->Queue().LowPrioBacklog());
        std::this_thread::sleep_for(1ms);
    }
    // The chunk being sent and one waiting behind it (each with its head),
    // nowhere near the file.
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, 2 * (Cri::CriClient::DOWNLOAD_CHUNK_TEXT + 64));

    std::string bytes;
    std::vector<std::string> events;
    std::string const chunk = "CMD DownloadFileChunk ";
    for (int finished = 0; finished < 2;) {
        auto const frame = m_Client->NextReply(10s);
        ASSERT_TRUE(frame);
        std::string const& text = frame->text;
        if (text.rfind("CMD DownloadFileInit", 0) == 0 || text.rfind("CMD DownloadFileFinished", 0) == 0) {
            events.push_back(text);
            // The last event tells whose chunks these are: Base64 chunks follow Init 1 and are
            // decoded, while the text lines of small.txt follow Init 0 and are passed over.
            finished += text.rfind("CMD DownloadFileFinished", 0) == 0 ? 1 : 0;
        } else if (text.rfind(chunk, 0) == 0 && events.back() == "CMD DownloadFileInit 1") {
            // The data begins behind the blank after the index: in "CMD DownloadFileChunk 12 QUJD"
            // the search starts at 22, finds the blank at 24 and the data starts at 25.
            std::vector<unsigned char> const decoded = Base64::Decode(text.substr(text.find(' ', chunk.size()) + 1));
            bytes.append(decoded.begin(), decoded.end());
        }
    }
    // One after the other, in the order asked for.
    EXPECT_EQ(events, (std::vector<std::string>{"CMD DownloadFileInit 1", "CMD DownloadFileFinished 30",
                                                 "CMD DownloadFileInit 0", "CMD DownloadFileFinished 2"}));
    EXPECT_TRUE(bytes == big);
}

TEST_F(FileTransferTest, AClientLeavingDuringADownloadEndsIt)
{
    std::ofstream(m_Dir / "Data/big.bin", std::ios::binary) << RandomBytes(5'000'000, 3);
    ASSERT_TRUE(m_Client->Request(1, "CMD DownloadFile 1 big.bin"));
    // The first chunk proves that the download is running when the client leaves.
    ASSERT_TRUE(m_Client->NextStartingWith("CMD DownloadFileChunk 0 "));
    TakeLogLines();
    m_Client.reset();
    ASSERT_TRUE(WaitUntil([this] { return !m_Server->IsRunning(); }, 5s));
    // Called before the log is read, so that the connection has been shut down by then.
    m_Server->StopServer();
    std::vector<std::string> const errors = TakeLogTexts(Logging::ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "CRI-Server: Lost connection during file download"),
              errors.end());
}


TEST(Base64PiecesTest, EveryTokenIsCutAtAGroupBoundaryInsideIt)
{
    // The ends are offsets into the text, the last one being its length. A token of six letters or
    // more has a multiple of four strictly inside it wherever it stands, and the first such place
    // is the cut: in "AAACRIENDAAA" the token covers 3 to 8 and is cut at 4.
    struct Case {
        std::string text;
        std::vector<std::size_t> ends;
    };
    for (Case const& c : std::vector<Case>{
             {"", {0}},
             {"QUJD", {4}},
             {"CRIENDAA", {4, 8}},
             {"ACRIENDA", {4, 8}},
             {"AACRIEND", {4, 8}},
             {"AAACRIENDAAA", {4, 12}},
             {"AAAACRISTARTAAA=", {8, 16}},
             {"CRIENDCRIEND", {4, 8, 12}},
             // One cut inside both tokens where they overlap the same group.
             {"AACRIENDCRISTART", {4, 12, 16}},
             {"CRICRIENDAAA", {4, 12}},
         }) {
        SCOPED_TRACE(c.text);
        std::vector<std::size_t> const ends = Cri::Base64Pieces::Ends(c.text);
        EXPECT_EQ(ends, c.ends);
        // Besides the offsets, the pieces themselves are checked, each running from the previous
        // end to its own.
        std::size_t begin = 0;
        for (std::size_t const end : ends) {
            std::string const piece = c.text.substr(begin, end - begin);
            EXPECT_EQ(piece.find("CRIEND"), std::string::npos) << piece;
            EXPECT_EQ(piece.find("CRISTART"), std::string::npos) << piece;
            begin = end;
        }
    }
}

// Bytes whose Base64 text spells the frame tokens at every position in a
// group of four: the download cuts its chunk there and the file comes back
// whole (a chunk holding a token would not go out, and the file would
// arrive with 102400 bytes missing).
TEST_F(FileTransferTest, Base64DownloadsWhoseTextSpellsAFrameTokenComeBackWhole)
{
    // 3000 bytes divide by 3 and give 4000 characters without padding, so more text can follow and
    // the whole can still be decoded.
    std::string text = Base64::Encode(RandomBytes(3000, 7).data(), 3000);
    for (std::string const token : {"CRIEND", "CRISTART"}) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            std::string group = std::string(shift, 'A') + token;
            // Fills up to a full group of four: one A and CRIEND make 7 letters and get one Q,
            // while 8 letters get none. The next token thus starts from a group boundary and keeps
            // its intended shift.
            group.append((4 - group.size() % 4) % 4, 'Q');
            text += group + Base64::Encode(RandomBytes(30, static_cast<unsigned>(shift)).data(), 30);
        }
    }
    std::vector<unsigned char> const decoded = Base64::Decode(text);
    std::string const bytes(decoded.begin(), decoded.end());
    // Makes sure that the file's bytes encode to exactly this text, tokens included; otherwise the
    // download would not meet them.
    ASSERT_EQ(Base64::Encode(bytes.data(), static_cast<unsigned>(bytes.size())), text);
    std::ofstream(m_Dir / "Data/Programs/tokens.bin", std::ios::binary) << bytes;
    std::size_t chunks = 0;
    EXPECT_TRUE(DownloadBytes("Programs/tokens.bin", &chunks) == bytes);
    // The 4400 characters are 3300 bytes and would fit one chunk. Two tokens at four shifts give 8
    // cuts and so 9 pieces.
    EXPECT_EQ(chunks, 9U);
}

// A text line that spells a frame token cannot be sent: the download stops
// before it rather than leave the line out and go on.
TEST_F(FileTransferTest, ATextDownloadStopsAtALineThatSpellsAFrameToken)
{
    std::ofstream(m_Dir / "Data/Programs/t.txt", std::ios::binary) << "first\nsecond CRIEND\nthird\n";
    // Download also checks the finish frame, so a download that stops early still ends with a
    // finish that names the one line sent.
    EXPECT_EQ(Download(0, "Programs/t.txt"), std::vector<std::string>{"first"});
    std::ofstream(m_Dir / "Data/Programs/u.txt", std::ios::binary) << "first\nlast CRISTART";
    // The same holds for the other token and for a last line without a line feed.
    EXPECT_EQ(Download(0, "Programs/u.txt"), std::vector<std::string>{"first"});
}
} // namespace
} // namespace Corvane::Test

} // namespace
