// Loading records whose sizes ask for more than they can hold: a snapshot that would fill the
// memory slots past what they may hold together, and records whose data size their stored
// bytes cannot give. Each is refused as damage before anything is expanded or allocated, and
// nothing already loaded changes.
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_tree.h"
#include "persist/compression.h"
#include "persist/save_commands.h"
#include "persist/save_image.h"
#include "support/test_engine.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace zn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A save file image holding the snapshot of `slots` (slot number, used bytes).
Bytes SnapshotImage(const std::vector<std::pair<int, Bytes>> &slots) {
  std::vector<std::pair<const std::uint8_t *, std::size_t>> list(kMemorySlotCount, {nullptr, 0});
  for (const auto &[n, bytes] : slots)
    list[n] = {bytes.data(), bytes.size()};
  PendingRecords pending(kMaxDno + 1);
  EXPECT_EQ(BuildSnapshotRecord(CompressorPlugin{}, list, &pending[kSnapshotDno]), 0);
  return BuildSaveImage(pending, kMaxDno);
}

class SaveLoad : public testing::Test {
protected:
  SaveLoad() : h_(game_.path()) {}
  Engine &E() { return h_.engine; }
  int Load(const Bytes &image, int dno, const LoadTarget &target) {
    E().errors.last_code = 0;
    E().core.quit_requested = false;
    return LoadFromImage(E(), image.data(), image.size(), true, dno, target);
  }
  LoadTarget Layer() {
    InitLayerTree(E());
    LoadTarget t;
    t.layer = CreateNode(E().layer_tree.root.get(), "W0/pic.1", false, 1);
    EXPECT_TRUE(t.layer && CreateLayerRecord(t.layer));
    t.layer_path = "W0/pic.1";
    return t;
  }
  TempDir game_;
  HeadlessEngine h_;
};

// Four slots of zeros pack into a few kilobytes; restoring them would take what the slots may
// hold together and more. The snapshot is refused whole and every slot stays as it was.
TEST_F(SaveLoad, ASnapshotBeyondWhatTheSlotsMayHoldIsRefusedBeforeExpanding) {
  const Bytes zeros(300000, 0);
  const Bytes image = SnapshotImage({{0, zeros}, {1, zeros}, {2, zeros}, {499, zeros}});
  ASSERT_LT(image.size(), 16000u);
  E().persist.slots[7].buffer.assign(100, 'k');
  E().persist.slots[7].used = 100;
  struct Case {
    std::uint64_t budget;
    bool restored;
  } cases[] = {{4 * 300000 - 1, false}, {1000000, false}, {4 * 300000, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.budget);
    E().persist.slot_budget = c.budget;
    EXPECT_EQ(Load(image, kSnapshotDno, {}), c.restored ? 0 : -1);
    EXPECT_EQ(E().persist.slots[7].used, c.restored ? 0u : 100u);
    EXPECT_EQ(E().persist.slots[499].used, c.restored ? 300000u : 0u);
  }
  // The engine's own limit: slots that claim a gigabyte each (with packed bytes enough for
  // zlib's ratio) are refused by the list alone, before any slot is expanded.
  Bytes list;
  auto put = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      list.push_back(static_cast<std::uint8_t>(v >> 8 * k));
  };
  const std::uint32_t packed = (1u << 30) / 1032 + 1;
  for (int n = 0; n < kMemorySlotCount; ++n) {
    put(n < 2 ? 1u << 30 : 0);
    put(n < 2 ? packed : 0);
    if (n < 2) list.resize(list.size() + packed, 0x55);
  }
  RecordView view{kRecordVariable, static_cast<std::uint32_t>(list.size()), 0, list.data()};
  std::vector<SnapshotSlot> slots;
  EXPECT_FALSE(ParseSnapshot(view, &slots));
  EXPECT_TRUE(ParseSnapshot(view, &slots, std::uint64_t{2} << 30));
}

// A slot write that would take the slots past their budget is refused like a failed
// allocation, so that every snapshot of the slots can be loaded again.
TEST_F(SaveLoad, SlotWritesStayWithinWhatASnapshotMayRestore) {
  const Bytes stored(60000, 's');
  auto pend = [&] {
    E().persist.pending[1] = MakePendingRecord(kRecordVariable, 0, stored.data(), stored.size());
  };
  E().persist.slot_budget = 100000;
  pend();
  ASSERT_EQ(WritePendingToSlot(E(), 1), 0);
  const std::size_t used = E().persist.slots[1].used;
  EXPECT_GT(used, 60000u);
  EXPECT_EQ(WritePendingToSlot(E(), 2), -1);
  EXPECT_EQ(E().persist.slots[2].used, 0u);
  // A slot's own old image does not count against its new one.
  EXPECT_EQ(WritePendingToSlot(E(), 1), 0);
  EXPECT_EQ(E().persist.slots[1].used, used);
}

// Sizes that no stored bytes can give are damage, reported with the record's own code, never
// as memory running short.
TEST_F(SaveLoad, SizesTheStoredBytesCannotGiveAreDamage) {
  // A layer record of 8192 x 8192 whose stored bytes hold only its header.
  Bytes head(8 + 1680, 0);
  auto set = [&](std::size_t at, std::uint32_t v) { std::memcpy(head.data() + at, &v, 4); };
  const std::uint32_t pixels = 4u * 8192 * 8192;
  set(0, 1680);
  set(4, pixels);
  set(8 + 136, 8192);
  set(8 + 140, 8192);
  uLongf n = compressBound(head.size());
  Bytes zipped(n);
  ASSERT_EQ(compress2(zipped.data(), &n, head.data(), head.size(), 9), Z_OK);
  PendingRecords pending(kMaxDno + 1);
  pending[2] = MakePendingRecord(kRecordLayer, 8 + 1680 + pixels, zipped.data(), n);
  // A variable record larger than any variable can be.
  pending[3] = MakePendingRecord(kRecordVariable, 0x7FFFFFFF, zipped.data(), n);
  const Bytes image = BuildSaveImage(pending, kMaxDno);
  LoadTarget variable;
  variable.has_variable = true;
  variable.variable = 0;
  struct Case {
    const char *what;
    int dno;
    bool into_layer;
    int code;
  } cases[] = {
      {"a layer without its pixels into a layer", 2, true, 108110},
      {"a layer without its pixels into a variable", 2, false, 108110},
      {"variables above any variable's size", 3, false, 108070},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const LoadTarget target = c.into_layer ? Layer() : variable;
    EXPECT_EQ(Load(image, c.dno, target), -1);
    EXPECT_EQ(E().errors.last_code, c.code);
  }
}

} // namespace
} // namespace zn::test
