// The bundled demo song: the committed module is exactly what importing its MIDI source with the
// default bank and its speech text gives, and it uses what the synthesizer offers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "player/module_writer.h"
#include "player/player.h"
#include "song/bank.h"
#include "song/offline_output.h"
#include "tests/fixtures/run_kqx.h"
#include "tools/midi_import.h"

namespace kqx {
namespace {

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DemoSong, CommittedModuleIsTheImportOfItsSource) {
  const std::string songs = std::string(KQX_SOURCE_DIR) + "/songs/";
  const std::vector<std::uint8_t> midi = readBytes(songs + "demo.mid");
  ASSERT_FALSE(midi.empty());
  std::ifstream speechFile(songs + "demo.speech");
  std::string speech;
  std::getline(speechFile, speech);
  ASSERT_FALSE(speech.empty());

  ImportOptions options;
  options.speechTexts = {speech};
  std::vector<std::uint8_t> module;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(importMidiModule(midi, defaultBank(), options, module, warnings, error)) << error;
  EXPECT_EQ(module, readBytes(songs + "demo.kqx")) << "run the import again: see songs/README";

  OfflineOutput output;
  Player player(output);
  ASSERT_TRUE(player.open(module));
  EXPECT_GE(player.lengthMs(), 40000);
  EXPECT_LE(player.lengthMs(), 60000);
  std::set<int> programs;
  for (int c = 0; c < 16; ++c) {
    const ChannelBlock& channel = player.module().channels[std::size_t(c)];
    if (channel.notes.count > 0) programs.insert(c);
  }
  EXPECT_GE(programs.size(), 6u);                           // several instruments and the drums
  EXPECT_GT(player.module().channels[15].notes.count, 0u);  // the spoken line
  ASSERT_NE(player.module().speechTexts[0], nullptr);
}

// kqx info names the bank instrument of every program whose patch is one of the bank's, and
// nothing for a patch of its own.
TEST(DemoSong, InfoNamesTheBankInstruments) {
  const std::string demo = std::string(KQX_SOURCE_DIR) + "/songs/demo.kqx";
  const std::string own = ::testing::TempDir() + "kqx_own_patch.kqx";
  Song song;
  song.globalParams = neutralGlobalParams();
  song.patches[0] = defaultBank().instruments[0].patch;
  song.patches[1] = Patch{};
  song.channels[0].notes = {{0, 60, 100}, {96, 60, 0}};
  song.channels[1].notes = {{0, 60, 100}, {96, 60, 0}};
  song.channels[1].programs = {{0, 1}};
  const std::vector<std::uint8_t> bytes = writeModule(song);
  std::ofstream(own, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  auto info = [](std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    const KqxRun run = kqx(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  EXPECT_NE(info({demo}).find("(Kick)"), std::string::npos);
  const std::string text = info({own});
  const std::string first = defaultBank().instruments[0].name;
  EXPECT_NE(text.find("programs 0 (" + first + ")"), std::string::npos) << text;
  EXPECT_NE(text.find("programs 1\n"), std::string::npos) << text;
  const std::string json = info({own, "--json"});
  EXPECT_NE(json.find("\"instruments\":[\"" + first + "\"]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"instruments\":[null]"), std::string::npos) << json;
}

}  // namespace
}  // namespace kqx
