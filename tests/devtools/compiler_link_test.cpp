/*
 * Tests the link between the engine and its external compiler under gtest. It covers the binary
 * file-set format that carries compiled files, the folder field of the link block, the
 * shared-memory block and child-process helpers, and whole engine starts against
 * zntest_fake_compiler or znasm. The fake compiler is steered by a fake.txt in the game folder. A
 * global initializer first moves the process into its own mount namespace with a private tmpfs on
 * /dev/shm. Engines run either in-process through RunGame or as spawned zanove processes that are
 * polled. Most link tests end with ExpectNoBlocksLeft, which takes the link lock and checks that
 * both block names are gone.
 */
#include "app/process.h"
#include "devtools/compiler_files.h"
#include "devtools/compiler_link.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "support/spawn.h"
#include "support/test_engine.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zn {
namespace {

namespace fs = std::filesystem;

// ---- a shared-memory folder of the test's own -------------------------------------------------
//
// The link's block names and lock are fixed per user, so these tests would meet every other
// engine the user runs (another checkout's tests among them). Before anything starts, the test
// process moves into a mount namespace of its own with a fresh tmpfs on /dev/shm (as root, or
// in a user namespace of its own otherwise); every engine and compiler it starts inherits it.
// Where neither is allowed the tests share the system's /dev/shm, under the link's lock, and
// those that need the private one are skipped.

bool WriteProcFile(const char *path, const std::string &text) {
  // Opened write-only and close-on-exec. The result is true only when one write() takes the whole
  // text. A file that cannot be opened, a failed write or a short write all give false.
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A plain mount namespace needs CAP_SYS_ADMIN. When that fails, a user namespace is made together
// with the mount namespace, and the caller's own uid and gid are mapped onto themselves so files
// keep their owners.
bool EnterPrivateShm() {
  if (unshare(CLONE_NEWNS) != 0) {
    // The ids must be read before unshare: inside the new user namespace, until its maps are
    // written, getuid and getgid report the overflow id instead.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // The kernel accepts an unprivileged gid_map only after setgroups is denied. This result is
    // not checked; only the two map writes decide success.
    WriteProcFile("/proc/self/setgroups", "deny");
    // Each map line is "inside outside count", one id mapped to itself. For uid 1000 the line is
    // "1000 1000 1".
    if (!WriteProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return false;
  }
  // Propagation is first made private for the whole tree, so the tmpfs mounted next stays in this
  // namespace and does not cover the host's /dev/shm. The tmpfs is 64 MB with mode 1777, the
  // sticky world-writable mode /dev/shm usually has.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("zntest-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777") == 0;
}

// Runs during static initialization, before gtest starts any thread; unshare with CLONE_NEWUSER is
// refused in a multithreaded process. Every engine, compiler and shell started later inherits the
// namespace.
const bool g_private_shm = EnterPrivateShm();

// Meant as the first statement of a test body; GTEST_SKIP returns from that body.
#define REQUIRE_PRIVATE_SHM()                                                                      \
  if (!g_private_shm) GTEST_SKIP() << "no /dev/shm of the test's own (no mount namespace)"

// Little-endian, low byte first: 0x01020304 gives 04 03 02 01. Used to build fields by hand that
// Entry would never produce.
std::vector<std::uint8_t> U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// One file of a set: name length, name, size, content.
std::vector<std::uint8_t> Entry(const std::string &name, const std::string &content) {
  // Layout per file: a 32-bit little-endian name length, the name bytes, a 32-bit little-endian
  // content size, then the content. Entry("ab", "x") gives 02 00 00 00 'a' 'b' 01 00 00 00 'x',
  // eleven bytes.
  std::vector<std::uint8_t> out;
  // Takes size_t but keeps only its low 32 bits. Every size used with it here fits.
  auto put32 = [&](std::size_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(name.size());
  for (char c : name)
    out.push_back(static_cast<std::uint8_t>(c));
  put32(content.size());
  for (char c : content)
    out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// Joins the parts in the order given, with nothing between them.
std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Two lowercase hex digits per byte, the form the fake compiler's "raw" command takes. buf holds
// the two digits plus snprintf's terminator.
std::string Hex(const std::vector<std::uint8_t> &bytes) {
  std::string out;
  char buf[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// The count argument, not the block length, decides how many files are read. Trailing bytes and
// unread entries are therefore ignored.
TEST(CompilerFileSet, WellFormedSetsSplitIntoTheirFiles) {
  // The second entry has empty content: its size field is zero and nothing follows it.
  const auto two = Cat({Entry("znbin\\znl.zbn", "labels"), Entry("znbin\\znt00000.zbn", "")});
  struct Case {
    const char *what;
    std::vector<std::uint8_t> block;
    std::uint32_t count;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"two files, the second empty",
       two,
       2,
       {{"znbin\\znl.zbn", "labels"}, {"znbin\\znt00000.zbn", ""}}},
      {"bytes after the last file are ignored",
       Cat({two, std::vector<std::uint8_t>(16, 0)}),
       2,
       {{"znbin\\znl.zbn", "labels"}, {"znbin\\znt00000.zbn", ""}}},
      {"fewer files asked than held", two, 1, {{"znbin\\znl.zbn", "labels"}}},
      {"a double-byte name whose trail byte is a backslash",
       Entry("znbin\\\x95\x5c.zbn", "x"),
       1,
       {{"znbin\\\x95\x5c.zbn", "x"}}},
      {"no files in the empty block", std::vector<std::uint8_t>(16, 0), 0, {}},
  };
  // Every case must parse. The names and contents must come back byte for byte and in block order.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CompilerFile> files;
    std::string why;
    // An ASSERT here ends the whole test, so a failing case hides the ones after it.
    ASSERT_TRUE(ParseCompilerFileSet(c.block.data(), c.block.size(), c.count, &files, &why)) << why;
    ASSERT_EQ(files.size(), c.files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].name, c.files[i].first);
      EXPECT_EQ(std::string(files[i].bytes.begin(), files[i].bytes.end()), c.files[i].second);
    }
  }
}

// Each case must fail with a reason in why. Cases cover lengths that run past or wrap the block,
// counts larger than the data, and names that are empty, hold NUL or a forward slash, have an
// empty component, start with a backslash, climb with "..", or exceed 255 bytes.
TEST(CompilerFileSet, MalformedSetsAreRefused) {
  const auto one = Entry("znbin\\znl.zbn", "labels");
  // Drops the last n bytes. The one-file entry is 27 bytes: 4 + 13 name + 4 + 6 content. cut(one,
  // 1) leaves content 6 with only 5 bytes there. cut(one, 8) leaves 19 bytes, ending two bytes
  // into the 4-byte size field.
  auto cut = [](std::vector<std::uint8_t> v, std::size_t n) {
    v.resize(v.size() - n);
    return v;
  };
  struct Case {
    const char *what;
    std::vector<std::uint8_t> block;
    std::uint32_t count;
  } cases[] = {
      {"more files claimed than held", one, 2},
      {"a count no block could hold", one, 0xFFFFFFFFu},
      {"a name length past the end", Cat({U32(0xFFFFFFF0u), {'a'}}), 1},
      {"a content size past the end", cut(one, 1), 1},
      {"a content size that wraps the block", Cat({U32(1), {'a'}, U32(0xFFFFFFFFu), {'x'}}), 1},
      {"the block ends inside the size field", cut(one, 8), 1},
      {"a block shorter than a name length", {1, 0}, 1},
      {"an empty name", Entry("", "x"), 1},
      {"a name with a NUL byte", Entry(std::string("znbin\\a\0b", 9), "x"), 1},
      {"a name climbing out of the game", Entry("..\\secret.txt", "x"), 1},
      {"a name with a forward slash", Entry("znbin/znl.zbn", "x"), 1},
      {"a name with an empty component", Entry("znbin\\\\znl.zbn", "x"), 1},
      {"an absolute name", Entry("\\etc\\passwd", "x"), 1},
      {"a name longer than 255 bytes", Entry(std::string(256, 'a'), "x"), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The sentinel entry must survive a refusal, which shows a failed parse leaves the caller's
    // vector as it was.
    std::vector<CompilerFile> files = {{"kept", {}}};
    std::string why;
    EXPECT_FALSE(ParseCompilerFileSet(c.block.data(), c.block.size(), c.count, &files, &why));
    EXPECT_FALSE(why.empty());
    ASSERT_EQ(files.size(), 1u); // untouched on refusal
  }
}

// Round trip between BuildCompilerFileSet and ParseCompilerFileSet. The 70000-byte content needs
// more than 16 bits for its size (65535 is the 16-bit limit), and the middle file is empty.
TEST(CompilerFileSet, WhatTheCompilerBuildsTheEngineReadsBack) {
  std::vector<CompilerFile> in = {{"znbin\\zne.zbn", {1, 2, 3}},
                                  {"znbin\\zncfg.zbn", {}},
                                  {"pic\\a.png", std::vector<std::uint8_t>(70000, 0x5c)}};
  std::vector<std::uint8_t> block = BuildCompilerFileSet(in);
  std::vector<CompilerFile> out;
  std::string why;
  ASSERT_TRUE(ParseCompilerFileSet(block.data(), block.size(), 3, &out, &why)) << why;
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].bytes, in[i].bytes);
  }
}

// room is the number of bytes from the folder field's offset to the end of the block.
TEST(CompilerLinkBlock, TheFolderMustEndInsideTheBlock) {
  std::vector<std::uint8_t> block(kCompilerBlockSize, 0);
  const std::size_t room = kCompilerBlockSize - kLinkFolder;
  std::string folder;
  // The longest folder that fits leaves exactly its terminator in the last byte.
  ASSERT_TRUE(WriteLinkFolder(block.data(), std::string(room - 1, 'f')));
  // A folder of room - 1 characters plus its terminator fills the field exactly and reads back
  // whole.
  ASSERT_TRUE(ReadLinkFolder(block.data(), &folder));
  EXPECT_EQ(folder.size(), room - 1);
  // A folder of room characters would leave no byte for the terminator, so the write is refused.
  EXPECT_FALSE(WriteLinkFolder(block.data(), std::string(room, 'f')));
  // Written by a compiler without a terminator: refused, never read past the block.
  std::memset(block.data() + kLinkFolder, 'x', room);
  // The field is now all 'x' with no terminator inside the block. The read must fail instead of
  // scanning on.
  EXPECT_FALSE(ReadLinkFolder(block.data(), &folder));
}

// Shared-memory object names begin with '/'. The pid keeps names from runs in parallel apart.
std::string UniqueName(const char *what) {
  return "/zntest-" + std::to_string(getpid()) + "-" + what;
}

// A child creates the object, fills it and leaves by _exit. No destructors run, so the object
// outlives its creator, as a crashed run's would.
TEST(SharedBlock, ALeftoverObjectIsReplacedByAZeroedOneAndTheCreatorRemovesIt) {
  const std::string name = UniqueName("stale");
  {
    // A run that died mid-exchange left its object behind, larger and full of its data: a
    // child makes it and ends without running any destructor.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto stale = SharedBlock::Create(name, 4096, nullptr);
      if (!stale) _exit(1);
      std::memset(stale->data(), 0xAB, 4096);
      // Exit code 0 only if a second open of the same name also works while the child's block is
      // alive. Code 1 means the create failed, code 2 the open.
      _exit(SharedBlock::Open(name, 4096, nullptr) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Still there after the creator is gone: the leftover the next Create must cope with.
  ASSERT_TRUE(SharedBlockExists(name));
  std::string why;
  // Create over a leftover must give a new object of the asked size, 512 bytes rather than the old
  // 4096, with none of the 0xAB bytes.
  auto fresh = SharedBlock::Create(name, 512, &why);
  ASSERT_TRUE(fresh) << why;
  EXPECT_EQ(fresh->size(), 512u);
  for (std::size_t i = 0; i < 512; ++i)
    ASSERT_EQ(fresh->data()[i], 0) << "at " << i;
  // The other side sees what the creator writes.
  auto peer = SharedBlock::Open(name, 512, &why);
  ASSERT_TRUE(peer) << why;
  LinkStoreFlag(fresh->data(), kLinkFileBlockReady, 1);
  EXPECT_EQ(LinkLoadFlag(peer->data(), kLinkFileBlockReady), 1u);
  // Opening more than the object holds fails instead of faulting later.
  EXPECT_FALSE(SharedBlock::Open(name, 8192, &why));
  // Destroying the creator removes the name. Afterwards SharedBlockExists is false and opening by
  // name fails, even though peer still maps the old object.
  fresh.reset();
  EXPECT_FALSE(SharedBlockExists(name));
  EXPECT_FALSE(SharedBlock::Open(name, 512, &why));
}

// HasEnded is polled every 10 ms, for at most 10 s, and must not block. ExitStatus must still give
// 7 after HasEnded has seen the end.
TEST(ChildProcess, EndIsSeenWithoutBlockingAndStatusIsKept) {
  auto child = ChildProcess::Start({"/bin/sh", "-c", "sleep 0.3; exit 7"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->HasEnded());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!child->HasEnded() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(child->HasEnded());
  EXPECT_EQ(child->ExitStatus(), 7);

  test::TempDir dir;
  std::ofstream(dir / "plain") << "not a program\n";
  std::string why;
  // A text file without execute permission must fail in Start itself, with a reason, not later in
  // the child.
  EXPECT_FALSE(ChildProcess::Start({dir / "plain"}, &why));
  EXPECT_FALSE(why.empty());
  // A path that does not exist fails the same way.
  EXPECT_FALSE(ChildProcess::Start({dir / "missing"}, &why));
}

// ---- the link, run by the engine against the compiler stand-in --------------------------------

constexpr const char *kLoggingGame = "SYSTEM_START:\n  SYSCALL op=52 t1=\"%s\"\n  loop\n"
                                     "    WAIT frames=1\n  end\n";

// Fills the text the script writes into the game's debuglog.txt, which later checks search for.
// snprintf would cut anything past 255 characters; the short labels used here fit.
std::string Game(const char *says) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kLoggingGame, says);
  return buf;
}

bool MakeGameIn(const std::string &folder, const std::string &source) {
  // test::MakeGame is given a folder that already exists, nested folders included.
  fs::create_directories(folder);
  return test::MakeGame(folder, source);
}

// A game folder with the stand-in as its compiler, told what to do by `fake`.
void PlaceFakeCompiler(const std::string &game, const std::string &fake) {
  // system/DODud/DODud is the compiler path the engine starts. The old entry is removed first
  // because create_symlink fails when the link already exists.
  fs::create_directories(game + "/system/DODud");
  fs::remove(game + "/system/DODud/DODud");
  // The target is absolute so the link resolves whatever the working folder is.
  fs::create_symlink(fs::absolute(test::BinDir() + "/zntest_fake_compiler"),
                     game + "/system/DODud/DODud");
  // fake.txt holds the commands the fake compiler follows, one per line: result, folder, file,
  // count, size, raw, sleep, die, hang, replace, touch and similar.
  std::ofstream(game + "/system/DODud/fake.txt") << fake;
}

struct RunResult {
  // rc is RunEngine's return value, cwd the working folder the run left behind, last_code the
  // engine's last error code, and read_only whether the base folder was found unwritable.
  int rc = 0;
  std::string err;
  std::string cwd;
  std::int32_t last_code = 0;
  bool read_only = false;
};

// In-process run: headless with virtual time, five frames and the given timeout.
RunResult RunGame(const std::string &folder, double timeout_seconds = 20) {
  Engine e;
  e.options.headless = true;
  e.options.platform.virtual_time = true;
  e.options.game_folder = folder;
  e.options.frames = 5;
  e.options.timeout_seconds = timeout_seconds;
  e.platform = CreatePlatform("headless", e.options.platform);
  char cwd[4096];
  std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
  RunResult r;
  // Standard error is captured so tests can check both the messages and their absence.
  testing::internal::CaptureStderr();
  r.rc = RunEngine(e);
  r.err = testing::internal::GetCapturedStderr();
  // Read before the original folder is restored, because the engine moves into the base folder the
  // compiler named. If getcwd fails here, cwd is left empty.
  r.cwd = getcwd(cwd, sizeof cwd) ? cwd : "";
  r.last_code = e.errors.last_code;
  r.read_only = e.resource.base_folder_read_only;
  // The next run and the rest of the test need the original working folder back.
  EXPECT_EQ(chdir(here.c_str()), 0);
  return r;
}

// The link's own lock, waited for with a deadline.
std::unique_ptr<SharedLock> TakeLinkLockWithin(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    bool busy = false;
    std::string why;
    if (auto lock = SharedLock::TryTake(CompilerLinkLockName(), &busy, &why)) return lock;
    EXPECT_TRUE(busy) << why;
    if (!busy || std::chrono::steady_clock::now() > until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Under the link's own lock no other engine is mid-exchange, so any object found under the
// block names would be one the last run left behind.
void ExpectNoBlocksLeft() {
  // Up to 30 s, time for another engine's exchange to finish first.
  auto lock = TakeLinkLockWithin(30);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(SharedBlockExists(kCompilerBlockName));
  EXPECT_FALSE(SharedBlockExists(kCompilerFileBlockName));
}

// Each case runs the game in its folder against one fake script. It then checks the return code,
// the working folder afterwards, which game's log appears and where, and that no block is left.
TEST(CompilerLink, TheCompilersAnswerDecidesTheStart) {
  test::TempDir root;
  const std::string game = root / "game";
  const std::string other = root / "other";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  ASSERT_TRUE(MakeGameIn(other, Game("other game")));
  // A game whose compiled files come only from the compiler.
  const std::string bare = root / "bare";
  fs::create_directories(bare);
  // One "file <name> <path>" line per compiled file of the other game, with names joined by a
  // backslash as a set requires. The fake compiler hands these over as its file set.
  std::string hand_over;
  for (const auto &f : fs::directory_iterator(other + "/znbin"))
    hand_over += "file znbin\\" + f.path().filename().string() + " " + f.path().string() + "\n";

  // Canonical paths, because getcwd reports the resolved folder even when the temporary root sits
  // behind a symlink.
  const std::string real_game = fs::canonical(game).string();
  const std::string real_other = fs::canonical(other).string();
  struct Case {
    const char *what;
    std::string folder;
    std::string fake;
    int rc;
    std::string cwd;    // the working folder after the run
    std::string log_in; // where the game's log must appear ("" = no game ran)
    std::string log_says;
  } cases[] = {
      {"no files and result 1 start the game", game, "version " + root / "version", 0, real_game,
       game, "main game"},
      {"result 0 ends the start quietly", game, "result 0\n", 1, real_game, "", ""},
      {"result 2 is no start either", game, "result 2\n", 1, real_game, "", ""},
      {"a compiler that ends before answering ends it quietly", game, "die\n", 1, real_game, "",
       ""},
      {"an absolute base folder becomes the working folder", game, "folder " + other + "\n", 0,
       real_other, other, "other game"},
      {"a relative one is taken from the game folder", game, "folder ../other\n", 0, real_other,
       other, "other game"},
      {"scripts present only in the file set run", bare, hand_over, 0, fs::canonical(bare).string(),
       bare, "other game"},
      {"the file set wins over loose files", game, hand_over, 0, real_game, game, "other game"},
  };
  // Logs from the last case are removed so each case sees only its own.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(game + "/debuglog.txt");
    fs::remove(other + "/debuglog.txt");
    fs::remove(bare + "/debuglog.txt");
    PlaceFakeCompiler(c.folder, c.fake);
    RunResult r = RunGame(c.folder);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_EQ(r.cwd, c.cwd);
    // Quiet: the compiler speaks for itself, the engine shows nothing.
    if (c.rc != 0) {
      EXPECT_EQ(r.err, "");
    }
    // Only the folder named in log_in may hold a log, and it must contain log_says. The other two
    // must read as empty.
    for (const std::string &g : {game, other, bare}) {
      const std::string log = test::ReadText(g + "/debuglog.txt");
      if (g == c.log_in)
        EXPECT_NE(log.find(c.log_says), std::string::npos) << g << ":\n" << log;
      else
        EXPECT_EQ(log, "") << g;
    }
    ExpectNoBlocksLeft();
  }
  // The "version" command in the first case made the fake compiler write the link version it found
  // in the block. It must be 554 followed by a newline.
  EXPECT_EQ(test::ReadText(root / "version"), "554\n");
}

// Each fake answer is broken in a different way. The start must fail with return code 1, standard
// error must hold the exchange message checked below, and no game may run.
TEST(CompilerLink, AMalformedAnswerIsRefusedWithTheExchangeMessage) {
  test::TempDir root;
  const std::string game = root / "game";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  struct Case {
    const char *what;
    std::string fake;
  } cases[] = {
      {"more files claimed than handed over", "file znbin\\a.zbn " + game + "/main.zns\ncount 2\n"},
      {"files claimed in an empty set", "count 1\n"},
      {"a name length past the block", "raw ffffff7f61\ncount 1\n"},
      {"a content size past the block", "raw 0100000061ffffffff78\ncount 1\n"},
      {"a name climbing out of the game", "raw " + Hex(Entry("..\\x", "y")) + "\ncount 1\n"},
      {"a folder without its terminator", "unterminated\n"},
      {"a folder that does not exist", "folder " + game + "/nowhere\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(game + "/debuglog.txt");
    PlaceFakeCompiler(game, c.fake);
    RunResult r = RunGame(game);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("ZANOVEコンパイラ"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadText(game + "/debuglog.txt"), "");
    ExpectNoBlocksLeft();
  }
}

// Missing, the compiler gives a fatal report: code 100000 and the licence text on standard error.
TEST(CompilerLink, AMissingOrUnstartableCompilerEndsTheStart) {
  test::TempDir root;
  const std::string game = root / "game";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  // Missing: the licence notices, as a fatal report.
  fs::remove(game + "/system/DODud/DODud");
  RunResult missing = RunGame(game);
  EXPECT_EQ(missing.rc, 1);
  EXPECT_EQ(missing.last_code, 100000);
  EXPECT_NE(missing.err.find("License Information"), std::string::npos) << missing.err;
  // There but not a program.
  std::ofstream(game + "/system/DODud/DODud") << "not a program\n";
  RunResult unstartable = RunGame(game);
  EXPECT_EQ(unstartable.rc, 1);
  EXPECT_NE(unstartable.err.find("ZANOVEコンパイラを起動できませんでした。"), std::string::npos)
      << unstartable.err;
  EXPECT_EQ(test::ReadText(game + "/debuglog.txt"), "");
  ExpectNoBlocksLeft();
  // Found without regard to case, as on the system the games come from.
  fs::remove_all(game + "/system");
  fs::create_directories(game + "/SYSTEM/dodud");
  fs::create_symlink(fs::absolute(test::BinDir() + "/znasm"), game + "/SYSTEM/dodud/dodud");
  EXPECT_EQ(RunGame(game).rc, 0);
}

// The waits are real sleeps (the clock here is virtual) and give way to --timeout.
TEST(CompilerLink, ACompilerThatTakesItsTimeIsWaitedForInRealTimeUntilTheTimeout) {
  test::TempDir root;
  const std::string game = root / "game";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  PlaceFakeCompiler(game, "sleep 300\n");
  EXPECT_EQ(RunGame(game).rc, 0);
  EXPECT_NE(test::ReadText(game + "/debuglog.txt").find("main game"), std::string::npos);

  fs::remove(game + "/debuglog.txt");
  PlaceFakeCompiler(game, "sleep 4000\n");
  const auto start = std::chrono::steady_clock::now();
  // With a 0.5 s timeout the engine must return 3 within 3.5 s of real time. The long fake sleep
  // is cut short, and no game runs.
  RunResult r = RunGame(game, 0.5);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  EXPECT_EQ(test::ReadText(game + "/debuglog.txt"), "");
  ExpectNoBlocksLeft();
}

// Two zanove processes start at once, eight rounds of them. Each must exit with 0 within 30 s. The
// logs left by the last round must hold each game's own text.
TEST(CompilerLink, TwoEnginesStartingTogetherBothGetTheirAnswer) {
  test::TempDir root;
  const std::string a = root / "a";
  const std::string b = root / "b";
  ASSERT_TRUE(MakeGameIn(a, Game("game a")));
  ASSERT_TRUE(MakeGameIn(b, Game("game b")));
  // Separate processes, as two players would start them. Without the link's guard one
  // engine's fresh blocks replace the other's mid-exchange (most rounds fail then).
  auto run = [&](const std::string &folder) {
    return ChildProcess::Start({test::BinDir() + "/zanove", "--headless", "--virtual-time",
                                "--frames", "5", "--game", folder});
  };
  for (int round = 0; round < 8; ++round) {
    auto first = run(a);
    auto second = run(b);
    ASSERT_TRUE(first && second);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!first->HasEnded() || !second->HasEnded()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(first->HasEnded() && second->HasEnded());
    EXPECT_EQ(first->ExitStatus(), 0);
    EXPECT_EQ(second->ExitStatus(), 0);
  }
  EXPECT_NE(test::ReadText(a + "/debuglog.txt").find("game a"), std::string::npos);
  EXPECT_NE(test::ReadText(b + "/debuglog.txt").find("game b"), std::string::npos);
}

// ---- concurrency, misbehaving compilers, small shared memory ----------------------------------

bool WaitUntil(const std::function<bool()> &done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  // Scans the numeric entries of /proc and reads each stat file. A process that ends mid-scan
  // reads as empty text and is skipped.
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::ReadText(entry.path().string() + "/stat");
    // "pid (comm) state ppid ...": the name may hold anything, so read after its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Ended: no such process, or a zombie nobody has reaped yet.
bool ProcessGone(pid_t pid) {
  // A stat that cannot be read, so with no ')', counts as gone. So does the zombie state " Z "
  // right after the name.
  const std::string stat = test::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// One entry per thread under /proc/<pid>/task. A process that is gone, or any read error, gives 0.
std::size_t ThreadCount(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

// Whatever a test started is gone when it ends, also when it fails half-way.
struct KillAtEnd {
  std::vector<pid_t> pids;
  ~KillAtEnd() {
    for (pid_t p : pids)
      if (!ProcessGone(p)) kill(p, SIGKILL);
  }
};

// The spawned zanove gets the same settings RunGame uses in-process: headless, virtual time, five
// frames.
std::vector<std::string> EngineArgs(const std::string &folder) {
  return {test::BinDir() + "/zanove",
          "--headless",
          "--virtual-time",
          "--frames",
          "5",
          "--game",
          folder};
}

// A game whose scripts exist only as sources: what runs came from its compiler's file set.
void MakeSourceOnlyGame(const std::string &folder, const char *says) {
  // The compiler placed by test::PlaceCompiler is told through sources.txt to compile
  // src/main.zns. An ASSERT failure inside this void helper returns only from the helper.
  fs::create_directories(folder + "/src");
  std::ofstream(folder + "/src/main.zns") << Game(says);
  ASSERT_TRUE(test::PlaceCompiler(folder));
  std::ofstream(folder + "/system/DODud/sources.txt") << "src/main.zns\n";
}

// Two source-only games start together in each round. Each log must hold its own game's text and
// never the other's, which shows the starts took turns even when their guard folders differ.
TEST(CompilerLink, StartsWhoseGuardFoldersDifferStillTakeTurns) {
  test::TempDir root;
  const std::string a = root / "a";
  const std::string b = root / "b";
  MakeSourceOnlyGame(a, "game a");
  MakeSourceOnlyGame(b, "game b");
  for (const char *run : {"run-a", "run-b", "open"})
    fs::create_directories(root / run);
  // The runtime folders are private to the owner. The "open" folder then gets a zanove subfolder
  // that group and others may read.
  for (const char *run : {"run-a", "run-b", "open"})
    fs::permissions(root / run, fs::perms::owner_all);
  // A guard folder the engine refuses (open to others): that start runs unguarded.
  fs::create_directories(root / "open/zanove");
  fs::permissions(root / "open/zanove", fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
  struct Case {
    const char *what;
    std::string run_a, run_b; // XDG_RUNTIME_DIR of each start ("" = as inherited)
  } cases[] = {
      {"one runtime folder", "", ""},
      {"two runtime folders", root / "run-a", root / "run-b"},
      {"one start unguarded", root / "open", ""},
  };
  auto start = [&](const std::string &game, const std::string &run, const std::string &err) {
    std::vector<std::string> args = EngineArgs(game);
    // The start is prefixed with env so only that engine sees the changed XDG_RUNTIME_DIR. The
    // arguments become /usr/bin/env XDG_RUNTIME_DIR=<run> <zanove> ...
    if (!run.empty()) args.insert(args.begin(), {"/usr/bin/env", "XDG_RUNTIME_DIR=" + run});
    return test::SpawnProcess(args, err);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      fs::remove(a + "/debuglog.txt");
      fs::remove(b + "/debuglog.txt");
      const pid_t pa = start(a, c.run_a, root / "err-a");
      const pid_t pb = start(b, c.run_b, root / "err-b");
      ASSERT_GT(pa, 0);
      ASSERT_GT(pb, 0);
      EXPECT_EQ(test::WaitExitWithin(pa, 60), 0) << test::ReadText(root / "err-a");
      EXPECT_EQ(test::WaitExitWithin(pb, 60), 0) << test::ReadText(root / "err-b");
      const std::string log_a = test::ReadText(a + "/debuglog.txt");
      const std::string log_b = test::ReadText(b + "/debuglog.txt");
      EXPECT_NE(log_a.find("game a"), std::string::npos) << log_a;
      EXPECT_EQ(log_a.find("game b"), std::string::npos) << log_a;
      EXPECT_NE(log_b.find("game b"), std::string::npos) << log_b;
      EXPECT_EQ(log_b.find("game a"), std::string::npos) << log_b;
    }
  }
  ExpectNoBlocksLeft();
}

// "replace" makes the fake compiler put new blocks under the link's names during the exchange.
// With or without a following answer, the engine must refuse and run no game.
TEST(CompilerLink, BlocksReplacedDuringTheExchangeAreNotTrusted) {
  test::TempDir root;
  const std::string game = root / "game";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  struct Case {
    const char *what;
    std::string fake;
  } cases[] = {
      {"the answer came, but the names lead elsewhere now", "replace\n"},
      {"no answer came: it may have gone elsewhere", "replace\ndie\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(game + "/debuglog.txt");
    PlaceFakeCompiler(game, c.fake);
    RunResult r = RunGame(game);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("replaced by another process"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ZANOVEコンパイラとデータ通信が出来ませんでした。"), std::string::npos);
    EXPECT_EQ(test::ReadText(game + "/debuglog.txt"), "");
    // The other start's block is not the engine's to remove.
    EXPECT_TRUE(SharedBlockExists(kCompilerBlockName));
    EXPECT_TRUE(RemoveLeftoverCompilerBlocks());
    ExpectNoBlocksLeft();
  }
}

// The test plays the engine by hand: it holds the link lock, creates the block, and writes the
// version and a folder. znasm is started in the game folder with other first, then game.
TEST(CompilerLink, ZnasmAnswersOnlyABlockThatNamesItsOwnGameFolder) {
  test::TempDir root;
  const std::string game = root / "game";
  const std::string other = root / "other";
  fs::create_directories(other);
  ASSERT_TRUE(test::PlaceCompiler(game));
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  for (const std::string &named : {other, game}) {
    SCOPED_TRACE(named);
    auto lock = TakeLinkLockWithin(30);
    ASSERT_TRUE(lock);
    std::string why;
    auto block = SharedBlock::Create(kCompilerBlockName, kCompilerBlockSize, &why);
    ASSERT_TRUE(block) << why;
    LinkStore32(block->data() + kLinkVersion, kLinkVersionNumber);
    ASSERT_TRUE(WriteLinkFolder(block->data(), fs::canonical(named).string()));
    // The child takes its working folder from this process at start, so the folder is changed only
    // around Start.
    ASSERT_EQ(chdir(game.c_str()), 0);
    auto znasm = ChildProcess::Start({test::BinDir() + "/znasm", "zn"}, {true}, &why);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(znasm) << why;
    KillAtEnd end{{znasm->Pid()}};
    ASSERT_TRUE(WaitUntil(
        [&] { return znasm->HasEnded() || LinkLoadFlag(block->data(), kLinkCompiled) == 1; }, 30));
    if (named == game) {
      EXPECT_EQ(LinkLoadFlag(block->data(), kLinkCompiled), 1u);
      // With the file-block flag set, znasm may finish. It must then exit with 0.
      LinkStoreFlag(block->data(), kLinkFileBlockReady, 1);
      ASSERT_TRUE(WaitUntil([&] { return znasm->HasEnded(); }, 30));
      EXPECT_EQ(znasm->ExitStatus(), 0);
    } else {
      // For a folder that is not its own, znasm must end with 1 and leave the compiled flag at 0.
      EXPECT_TRUE(znasm->HasEnded());
      EXPECT_EQ(znasm->ExitStatus(), 1);
      EXPECT_EQ(LinkLoadFlag(block->data(), kLinkCompiled), 0u);
    }
  }
  ExpectNoBlocksLeft();
}

// Each announced size or count is beyond what the engine takes, so it must refuse the answer
// before it reserves or reads the set.
TEST(CompilerLink, AnAnnouncedFileSetBeyondWhatOneCanHoldIsRefused) {
  test::TempDir root;
  const std::string game = root / "game";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  // 4294967280 is 2^32 - 16. A set must hold at least 9 bytes per file: a 4-byte name length, one
  // name byte and a 4-byte size. So 1000 files need 9000 bytes, one more than 8999.
  const std::string one_file = "file znbin\\znl.zbn " + game + "/main.zns\n";
  struct Case {
    const char *what;
    std::string fake;
  } cases[] = {
      {"4 GiB less 16 bytes", one_file + "size 4294967280\n"},
      {"one byte more than a set may take",
       one_file + "size " + std::to_string(kMaxCompilerFileSetSize + 1) + "\n"},
      {"more files than a set may hold", one_file + "count 100001\nsize 2000000\n"},
      {"more files than the size can hold", one_file + "count 1000\nsize 8999\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(game + "/debuglog.txt");
    PlaceFakeCompiler(game, c.fake);
    RunResult r = RunGame(game);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("answer is refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ZANOVEコンパイラとデータ通信が出来ませんでした。"), std::string::npos);
    EXPECT_EQ(test::ReadText(game + "/debuglog.txt"), "");
    ExpectNoBlocksLeft();
  }
  // The largest size and count still taken: the set itself decides then.
  PlaceFakeCompiler(game, one_file + "count 1\nsize 9\n");
  RunResult r = RunGame(game);
  EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("answer is refused"), std::string::npos) << r.err;
}

// Needs the private /dev/shm. The child below makes a still smaller one, so the engine's
// reservation must fail cleanly.
TEST(CompilerLink, AFileSetLargerThanTheSharedMemoryFolderIsRefusedWithoutACrash) {
  REQUIRE_PRIVATE_SHM();
  test::TempDir root;
  const std::string game = root / "game";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  // 8 MB for a 4 MB /dev/shm.
  {
    std::ofstream big(root / "big.bin", std::ios::binary);
    const std::string mb(1 << 20, 'z');
    for (int i = 0; i < 8; ++i)
      big << mb;
  }
  PlaceFakeCompiler(game, "file pic\\big.bin " + root / "big.bin" + "\n");
  // In a child: a mount namespace of its own with a 4 MB tmpfs on /dev/shm; a shell there runs
  // the engine and lists what is left in /dev/shm afterwards.
  const std::string script = "\"$0\" --headless --virtual-time --frames 5 --game \"$1\" 2>\"$2\"; "
                             "rc=$?; ls -A /dev/shm >\"$3\"; exit $rc";
  const std::string engine = test::BinDir() + "/zanove";
  const std::string err = root / "err";
  const std::string left = root / "left";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // In the child: exit code 99 means the 4 MB tmpfs could not be mounted, so the test is skipped.
  // Code 98 means exec failed.
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("zntest-small", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=1777") != 0)
      _exit(99);
    execl("/bin/sh", "sh", "-c", script.c_str(), engine.c_str(), game.c_str(), err.c_str(),
          left.c_str(), static_cast<char *>(nullptr));
    _exit(98);
  }
  const int rc = test::WaitExitWithin(pid, 60);
  if (rc == 99) GTEST_SKIP() << "no small /dev/shm could be mounted";
  // 135 is 128 + 7, the code a SIGBUS death would report through the shell.
  EXPECT_EQ(rc, 1) << test::ReadText(err); // not 135, a SIGBUS
  EXPECT_NE(test::ReadText(err).find("cannot reserve 8388"), std::string::npos)
      << test::ReadText(err);
  EXPECT_NE(test::ReadText(err).find("ZANOVEコンパイラとデータ通信が出来ませんでした。"),
            std::string::npos);
  // The listing must be empty: the failed start removed the objects it made in the small /dev/shm.
  EXPECT_EQ(test::ReadText(left), "");
  EXPECT_EQ(test::ReadText(game + "/debuglog.txt"), "");
}

// Engine A's fake compiler holds the link while this process runs B's link with the given waits.
// With a hanging compiler and the shorter waits, B gives up with -1. When A's compiler finishes in
// time, B gets its turn and returns 0.
TEST(CompilerLink, AStartWaitingForAnotherGamesCompilerSaysSoAndGivesUpInTime) {
  // Another game's exchange holds the user's link for seconds here: only in a /dev/shm of the
  // test's own, where it blocks nobody else's engines.
  REQUIRE_PRIVATE_SHM();
  test::TempDir root;
  const std::string a = root / "a";
  const std::string b = root / "b";
  ASSERT_TRUE(MakeGameIn(a, Game("game a")));
  ASSERT_TRUE(MakeGameIn(b, Game("game b")));
  const std::string real_a = fs::canonical(a).string();
  const std::string real_b = fs::canonical(b).string();
  struct Case {
    const char *what;
    std::string fake_a;
    CompilerLinkWaits waits;
    int rc;
  } cases[] = {
      {"a compiler that hangs", "touch started.txt\nhang\n", {200, 1500}, -1},
      {"a compiler that finishes meanwhile", "touch started.txt\nsleep 1500\n", {200, 60000}, 0},
  };
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(a + "/started.txt");
    fs::remove(b + "/started.txt");
    PlaceFakeCompiler(a, c.fake_a);
    PlaceFakeCompiler(b, "touch started.txt\n");
    const pid_t pa = test::SpawnProcess(EngineArgs(a), root / "err-a");
    ASSERT_GT(pa, 0);
    KillAtEnd end{{pa}};
    // started.txt shows A's compiler is running, so the link is held. Its children join the kill
    // list.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(a + "/started.txt"); }, 30));
    for (pid_t p : ChildrenOf(pa))
      end.pids.push_back(p);
    // The second start, in this process.
    ASSERT_EQ(chdir(real_b.c_str()), 0);
    int rc = 0;
    std::string err;
    {
      // The engine is scoped so it is destroyed before the working folder is restored.
      test::HeadlessEngine he(real_b);
      testing::internal::CaptureStderr();
      rc = LinkToCompiler(he.engine, c.waits);
      err = testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, c.rc) << err;
    EXPECT_NE(err.find("another game's compiler is running (" + real_a + ")"), std::string::npos)
        << err;
    // Headless, the wait is said on standard error only: a box would take a scripted answer.
    EXPECT_EQ(err.find("別のゲームのZANOVEコンパイラが動いています。"), std::string::npos) << err;
    if (c.rc != 0) {
      EXPECT_NE(err.find("ZANOVEコンパイラとデータ通信が出来ませんでした。"), std::string::npos);
      EXPECT_FALSE(fs::exists(b + "/started.txt")); // its compiler never ran
      // Killing A ends its engine. Its hanging compiler stays on the kill list.
      kill(pa, SIGKILL);
    } else {
      EXPECT_TRUE(fs::exists(b + "/started.txt"));
    }
    test::WaitExitWithin(pa, 30);
    // A killed engine leaves its blocks: removed once its compiler has let go of the link.
    ASSERT_TRUE(WaitUntil([] { return RemoveLeftoverCompilerBlocks(); }, 30));
    ExpectNoBlocksLeft();
  }
}

// The engine is killed with SIGKILL while its compiler works. The compiler must end within 20 s,
// whether it is the fake that heeds nothing or znasm stuck reading a FIFO.
TEST(CompilerLink, ACompilerWhoseEngineIsKilledLeaves) {
  test::TempDir root;
  const std::string game = root / "game";
  ASSERT_TRUE(MakeGameIn(game, Game("main game")));
  const std::string fifo = game + "/endless.zns";
  struct Case {
    const char *what;
    bool znasm; // else the stand-in, which heeds nothing
  } cases[] = {
      {"a compiler that heeds nothing", false},
      {"znasm while it compiles", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.znasm) {
      // A source that never ends: znasm stays in its compile step.
      ASSERT_TRUE(test::PlaceCompiler(game));
      fs::remove(fifo);
      // A FIFO that no one writes keeps znasm's read of the source blocked, so it stays in its
      // compile step.
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      std::ofstream(game + "/system/DODud/sources.txt") << "endless.zns\n";
    } else {
      PlaceFakeCompiler(game, "hang\n");
    }
    const pid_t engine = test::SpawnProcess(EngineArgs(game), root / "err");
    ASSERT_GT(engine, 0);
    KillAtEnd end{{engine}};
    std::vector<pid_t> compiler;
    // The compiler is the engine's first child process to show up in /proc.
    ASSERT_TRUE(WaitUntil([&] { return !(compiler = ChildrenOf(engine)).empty(); }, 30));
    end.pids.insert(end.pids.end(), compiler.begin(), compiler.end());
    // znasm watches its engine from a second thread while the first compiles.
    if (c.znasm) WaitUntil([&] { return ThreadCount(compiler[0]) >= 2; }, 10);
    kill(engine, SIGKILL);
    // WaitExitWithin reports the death by signal as 128 + 9 = 137.
    EXPECT_EQ(test::WaitExitWithin(engine, 30), 128 + SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(compiler[0]); }, 20));
    if (c.znasm) {
      // It took the dead engine's blocks with it.
      EXPECT_FALSE(SharedBlockExists(kCompilerBlockName));
      fs::remove(fifo);
      fs::remove(game + "/system/DODud/sources.txt");
    }
    // For the fake compiler the blocks stay until this cleanup manages to remove them.
    ASSERT_TRUE(WaitUntil([] { return RemoveLeftoverCompilerBlocks(); }, 30));
    ExpectNoBlocksLeft();
  }
}

// A temporary folder that can be written must not be marked read-only, and the probe must leave no
// file behind. A folder that does not exist is marked read-only.
TEST(BaseFolderWriteTest, AFolderWhereNoFileCanBeMadeIsReadOnly) {
  test::TempDir dir;
  test::HeadlessEngine he(dir.path());
  TestBaseFolderWritable(he.engine);
  EXPECT_FALSE(he.engine.resource.base_folder_read_only);
  // The probe leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  test::HeadlessEngine gone(dir / "missing");
  TestBaseFolderWritable(gone.engine);
  EXPECT_TRUE(gone.engine.resource.base_folder_read_only);
}

} // namespace
} // namespace zn
