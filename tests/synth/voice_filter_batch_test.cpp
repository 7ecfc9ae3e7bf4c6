// The filters of several voices side by side in SIMD lanes give the bits of each filter rendered on
// its own: the batch kernel against VoiceFilter::render, then a whole block render against the
// voices rendered one by one.
#include "synth/effects/voice_filter_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/lane_kernels.h"
#include "simd_paths.h"
#include "synth/block_render.h"
#include "synth/effects/dc_filter.h"
#include "synth_test_support.h"

namespace kqx {
namespace {

using test::SynthHarness;
using test::TestPatch;

bool sameBits(const void* a, const void* b, std::size_t bytes) {
  return std::memcmp(a, b, bytes) == 0;
}

// Jobs of one mode (0..7) or, with mode -1, of modes drawn per filter and per block, on random
// patch-scale coefficients and inputs; every second job runs in place. States carry over the
// blocks, and each block sets new coefficients as the synthesizer does.
TEST(FilterBatch, MatchesEachFilterRenderedAlone) {
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    const RateConstants rates = makeRateConstants(44100);
    constexpr int kBlocks = 4;
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> param(0.0f, 128.0f);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_int_distribution<int> anyMode(0, VoiceFilter::kModeCount - 1);

    for (int mode = -1; mode < VoiceFilter::kModeCount; ++mode) {
      for (const int jobCount : {1, 2, 3, 4, 5, 7, 8, 9, 13, 17, 33, 65}) {
        for (const int block : {1, 37, 128}) {
          SCOPED_TRACE(testing::Message()
                       << "mode " << mode << " jobs " << jobCount << " block " << block);
          const auto size = static_cast<std::size_t>(block);
          std::vector<VoiceFilter> batched(static_cast<std::size_t>(jobCount));
          for (VoiceFilter& f : batched) {
            f = VoiceFilter{};
            f.reset();
          }
          std::vector<VoiceFilter> alone = batched;
          std::vector<std::vector<float>> in(batched.size(), std::vector<float>(size));
          std::vector<std::vector<float>> out = in, expected = in;

          for (int b = 0; b < kBlocks; ++b) {
            std::vector<FilterJob> jobs;
            for (std::size_t j = 0; j < batched.size(); ++j) {
              const auto m = static_cast<float>(mode < 0 ? anyMode(random) : mode);
              const float cutoff = param(random), resonance = param(random);
              batched[j].set(m, cutoff, resonance, rates);
              alone[j].set(m, cutoff, resonance, rates);
              for (float& x : in[j]) x = sample(random);
              const bool inPlace = j % 2 == 1;
              if (inPlace) out[j] = in[j];
              jobs.push_back({&batched[j], inPlace ? out[j].data() : in[j].data(), out[j].data()});
              alone[j].render(in[j].data(), expected[j].data(), block);
            }
            renderFilterBatch(jobs.data(), jobCount, block);
            for (std::size_t j = 0; j < batched.size(); ++j) {
              ASSERT_TRUE(sameBits(out[j].data(), expected[j].data(), size * sizeof(float)))
                  << "block " << b << " filter " << j;
              ASSERT_TRUE(sameBits(&batched[j], &alone[j], sizeof(VoiceFilter)))
                  << "block " << b << " filter " << j;
            }
          }
        }
      }
    }
  }
}

// Jobs with a second filter after them (state-variable, in place) among jobs without one, placed
// first, spread out or last in the batch, all low-pass or of mixed modes, and with or without a
// voice's DC filter and ramp after most state-variable jobs: each job gives the bits of its filter
// rendered alone, then its second filter over that output, then the DC filter and the ramp.
TEST(FilterBatch, StagesAfterTheFilterMatchRendersAlone) {
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    const RateConstants rates = makeRateConstants(44100);
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> param(0.0f, 128.0f);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_int_distribution<int> anyMode(0, VoiceFilter::kModeCount - 1);
    std::uniform_int_distribution<int> svfMode(1, 5);
    enum Layout { kFirst, kSpread, kLast, kAll };
    const float coefficient = rates.dcCoefficient;
    for (const Layout layout : {kFirst, kSpread, kLast, kAll}) {
      for (const bool allLow : {true, false}) {
        for (const bool finishing : {false, true}) {
          for (const int jobCount : {1, 2, 3, 5, 9, 17, 20, 33, 65}) {
            for (const int block : {1, 37, 128}) {
              SCOPED_TRACE(testing::Message() << "layout " << layout << (allLow ? " low" : " mixed")
                                              << (finishing ? " finishing" : "") << " jobs "
                                              << jobCount << " block " << block);
              const auto count = static_cast<std::size_t>(jobCount);
              const auto paired = [&](std::size_t j) {
                switch (layout) {
                  case kFirst:
                    return j < (count + 1) / 3;
                  case kSpread:
                    return j % 3 == 1 || count == 1;
                  case kLast:
                    return j + 2 >= count;
                  default:
                    return true;
                }
              };
              std::vector<VoiceFilter> batched(2 * count);
              for (VoiceFilter& f : batched) {
                f = VoiceFilter{};
                f.reset();
              }
              std::vector<VoiceFilter> alone = batched;
              std::vector<DcFilter> dcBatched(count);
              std::vector<float> ampBatched(count), ampSteps(count);
              std::vector<FilterFinish> finishes(count);
              for (std::size_t j = 0; j < count; ++j) {
                dcBatched[j] = {sample(random), sample(random), 0.0f, 0.0f};
                ampBatched[j] = sample(random);
                ampSteps[j] = 0.01f * sample(random);
              }
              std::vector<DcFilter> dcAlone = dcBatched;
              std::vector<float> ampAlone = ampBatched;
              const auto size = static_cast<std::size_t>(block);
              std::vector<std::vector<float>> in(count, std::vector<float>(size));
              std::vector<std::vector<float>> out = in, expected = in;
              for (int b = 0; b < 3; ++b) {
                std::vector<FilterJob> jobs;
                for (std::size_t j = 0; j < count; ++j) {
                  for (const std::size_t f : {j, count + j}) {
                    const bool svf = allLow || f >= count || paired(j);
                    const auto m =
                        static_cast<float>(allLow ? 1 : (svf ? svfMode(random) : anyMode(random)));
                    const float cutoff = param(random), resonance = param(random);
                    batched[f].set(m, cutoff, resonance, rates);
                    alone[f].set(m, cutoff, resonance, rates);
                  }
                  for (float& x : in[j]) x = sample(random);
                  const bool inPlace = paired(j) || j % 2 == 1;
                  if (inPlace) out[j] = in[j];
                  VoiceFilter* const then = paired(j) ? &batched[count + j] : nullptr;
                  const bool finished =
                      finishing && j % 4 != 3 && batched[j].mode >= 1 && batched[j].mode <= 5;
                  finishes[j] = {&dcBatched[j].previousInputLeft, &dcBatched[j].previousOutputLeft,
                                 &ampBatched[j], ampSteps[j], coefficient};
                  jobs.push_back({&batched[j], inPlace ? out[j].data() : in[j].data(),
                                  out[j].data(), then, finished ? &finishes[j] : nullptr});
                  float* const y = expected[j].data();
                  alone[j].render(in[j].data(), y, block);
                  if (paired(j)) alone[count + j].render(y, y, block);
                  if (finished) {
                    dcAlone[j].renderMono(y, y, block, coefficient);
                    for (int k = 0; k < block; ++k) {
                      y[k] = y[k] * ampAlone[j];
                      ampAlone[j] = ampAlone[j] + ampSteps[j];
                    }
                  }
                }
                renderFilterBatch(jobs.data(), jobCount, block);
                for (std::size_t j = 0; j < count; ++j) {
                  ASSERT_TRUE(sameBits(out[j].data(), expected[j].data(), size * sizeof(float)))
                      << "block " << b << " job " << j;
                  ASSERT_TRUE(sameBits(&batched[j], &alone[j], sizeof(VoiceFilter)))
                      << "block " << b << " job " << j;
                  ASSERT_TRUE(sameBits(&batched[count + j], &alone[count + j], sizeof(VoiceFilter)))
                      << "block " << b << " second filter " << j;
                  ASSERT_TRUE(sameBits(&dcBatched[j], &dcAlone[j], sizeof(DcFilter)))
                      << "block " << b << " DC filter " << j;
                  ASSERT_TRUE(sameBits(&ampBatched[j], &ampAlone[j], sizeof(float)))
                      << "block " << b << " amp " << j;
                }
              }
            }
          }
        }
      }
    }
  }
}

// Filter modes, routings and balance follow velocity and note through modulation entries, so the
// voices of one channel mix every mode and routing; cutoffs move with envelope 1. A second channel
// holds more ladder voices than one group of lanes takes.
std::vector<TestPatch> mixedFilterPatches() {
  TestPatch mixed;
  const struct {  // tri-saw, pulse, noise
    int mode, transpose, detune, shape, level;
  } oscillators[] = {{1, 64, 64, 40, 90}, {2, 76, 66, 50, 60}, {4, 64, 64, 60, 30}};
  for (int i = 0; i < patch::kOscillatorCount; ++i) {
    const auto& o = oscillators[i];
    mixed.osc(i, osc_field::kMode, o.mode).osc(i, osc_field::kTranspose, o.transpose);
    mixed.osc(i, osc_field::kDetune, o.detune).osc(i, osc_field::kShape, o.shape);
    mixed.osc(i, osc_field::kLevel, o.level);
  }
  mixed.filter(0, filter_field::kCutoff, 70).filter(0, filter_field::kResonance, 100);
  mixed.filter(1, filter_field::kCutoff, 90).filter(1, filter_field::kResonance, 60);
  mixed.set(patch::kFilterBalance, 40);
  const int dist = patch::kVoiceDistortion;  // overdrive
  mixed.set(dist + dist_field::kMode, 1).set(dist + dist_field::kInGain, 50);
  mixed.set(dist + dist_field::kParam1, 90).set(dist + dist_field::kParam2, 64);
  mixed.env(0, env_field::kAttack, 30)
      .env(0, env_field::kSustain, 127)
      .env(0, env_field::kAmount, 127);
  mixed.set(patch::kPolyphony, 32);
  const int mode1 = patch::filter(0) + filter_field::kMode;
  const int mode2 = patch::filter(1) + filter_field::kMode;
  mixed.mod(0, 72, mode1);                                     // filter 1 mode: velocity / 8
  mixed.mod(12, 68, mode2);                                    // filter 2 mode: (note - 48) / 8
  mixed.mod(0, 66, patch::kFilterRouting);                     // routing: velocity / 32
  mixed.mod(12, 80, patch::kFilterBalance);                    // balance
  mixed.mod(8, 40, patch::filter(0) + filter_field::kCutoff);  // cutoff down with envelope 1
  mixed.mod(8, 90, patch::filter(1) + filter_field::kCutoff);  // and up

  TestPatch ladders = mixed;
  ladders.mods.clear();
  // Serial ladders; a distortion filter.
  ladders.set(mode1, 6)
      .set(mode2, 7)
      .set(patch::kFilterRouting, 3)
      .set(dist + dist_field::kMode, 9);
  ladders.set(patch::kPolyphony, 44);
  ladders.mod(12, 70, patch::filter(0) + filter_field::kResonance);
  return {mixed, ladders};
}

// Renders blocks with the voices in lanes and one by one; the mixes and the voices must agree.
void expectLanesMatchOneByOne(SynthHarness& lanes, SynthHarness& oneByOne, int blocks) {
  const int n = lanes.core().rates.blockSize;
  for (int b = 0; b < blocks; ++b) {
    blockTick(lanes.synth());
    renderBlock(lanes.synth(), VoiceRendering::lanes);
    blockTick(oneByOne.synth());
    renderBlock(oneByOne.synth(), VoiceRendering::oneByOne);
    ASSERT_TRUE(sameBits(lanes.core().work.mainMix.data(), oneByOne.core().work.mainMix.data(),
                         2 * static_cast<std::size_t>(n) * sizeof(float)))
        << "block " << b;
    ASSERT_TRUE(sameBits(&lanes.core().voices, &oneByOne.core().voices, sizeof lanes.core().voices))
        << "block " << b;
  }
}

TEST(FilterBatch, BlockRenderMatchesTheVoicesRenderedOneByOne) {
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    for (const int rate : {44100, 96000}) {  // blocks of 128 and 279 frames
      SCOPED_TRACE(rate);
      SynthHarness lanes(mixedFilterPatches()), oneByOne(mixedFilterPatches());
      for (SynthHarness* h : {&lanes, &oneByOne}) {
        SynthInit(h->synth(), h->core().patchMap, rate);
        h->send({0xC1, 1});
        for (int i = 0; i < 20; ++i) h->send({0x90, 48 + (i * 7) % 60, 1 + (i * 13) % 59});
        for (int i = 0; i < 40; ++i) h->send({0x91, 30 + i, 100});
      }
      expectLanesMatchOneByOne(lanes, oneByOne, 12);

      // The fixture reaches what it is meant to: all three routings and every filter 1 mode on one
      // channel, and more ladders in one stage than a group of AVX2 lanes holds.
      bool routings[3] = {}, modes[VoiceFilter::kModeCount] = {};
      int ladders = 0;
      for (int v = 0; v < kVoiceCount; ++v) {
        const SynthVoice& voice = lanes.core().voices[v];
        if (lanes.core().voiceMap[v] == 0) {
          routings[std::min(voice.routing, 2)] = true;
          modes[voice.filters[0].mode] = true;
        }
        if (lanes.core().voiceMap[v] == 1 && voice.filters[0].mode == 6) ++ladders;
      }
      EXPECT_TRUE(routings[0] && routings[1] && routings[2]);
      for (const bool m : modes) EXPECT_TRUE(m);
      EXPECT_GT(ladders, avx2::kMaxLanes);
    }
  }
}

// Low-pass voices only, so that a block's voices may finish in their filter jobs: routings and
// the voice distortion follow velocity and note, so that finished voices, voices with a
// distortion and parallel voices (which keep the pass of their own) share the blocks.
TEST(FilterBatch, LowPassVoicesFinishInTheirFilterJobs) {
  TestPatch low = mixedFilterPatches()[0];
  low.mods.clear();
  const int dist = patch::kVoiceDistortion;
  low.set(patch::filter(0) + filter_field::kMode, 1)
      .set(patch::filter(1) + filter_field::kMode, 1)
      .set(dist + dist_field::kMode, 0)
      .set(patch::kPolyphony, 64);
  low.mod(0, 66, patch::kFilterRouting);      // routing: velocity / 32
  low.mod(12, 66, dist + dist_field::kMode);  // overdrive from the note up
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    SynthHarness lanes({low}), oneByOne({low});
    for (SynthHarness* h : {&lanes, &oneByOne}) {
      SynthInit(h->synth(), h->core().patchMap, 44100);
      for (int i = 0; i < 40; ++i) h->send({0x90, 30 + (i * 7) % 50, 1 + (i * 37) % 95});
    }
    expectLanesMatchOneByOne(lanes, oneByOne, 12);

    // The fixture reaches what it is meant to: each routing, with and without distortion.
    bool seen[3][2] = {};
    for (int v = 0; v < kVoiceCount; ++v) {
      const SynthVoice& voice = lanes.core().voices[v];
      if (lanes.core().voiceMap[v] < 0) continue;
      seen[std::min(voice.routing, 2)][voice.distortion.mode != 0 ? 1 : 0] = true;
    }
    for (const auto& routing : seen) {
      for (const bool s : routing) EXPECT_TRUE(s);
    }
  }
}

// Parallel voices only, with both filters' modes following note and velocity apart, so that filter
// 2 of every family meets filter 1 of every family: the block render batches the second filters
// of parallel voices together with the first filters.
TEST(FilterBatch, ParallelSecondFiltersOfEveryModeBesideTheFirstFilters) {
  TestPatch parallel = mixedFilterPatches()[0];
  parallel.mods.clear();
  const int mode1 = patch::filter(0) + filter_field::kMode;
  const int mode2 = patch::filter(1) + filter_field::kMode;
  parallel.set(patch::kFilterRouting, 2).set(patch::kPolyphony, 64);
  parallel.mod(12, 68, mode1);  // filter 1 mode from the note
  parallel.mod(0, 72, mode2);   // filter 2 mode from the velocity
  for (const SimdPath path : test::availableSimdPaths()) {
    SCOPED_TRACE(simdPathName(path));
    const test::ScopedSimdPath scoped(path);
    SynthHarness lanes({parallel}), oneByOne({parallel});
    for (SynthHarness* h : {&lanes, &oneByOne}) {
      SynthInit(h->synth(), h->core().patchMap, 44100);
      for (int i = 0; i < 64; ++i) h->send({0x90, 40 + (i * 5) % 88, 1 + (i * 29) % 127});
    }
    expectLanesMatchOneByOne(lanes, oneByOne, 12);

    // Every pairing of families happens: off, state-variable and ladder on either side.
    const auto family = [](int mode) { return mode == 0 ? 0 : (mode < 6 ? 1 : 2); };
    bool pairs[3][3] = {};
    for (const SynthVoice& v : lanes.core().voices) {
      EXPECT_EQ(v.routing, 2);
      pairs[family(v.filters[0].mode)][family(v.filters[1].mode)] = true;
    }
    for (const auto& row : pairs) {
      for (const bool p : row) EXPECT_TRUE(p);
    }
  }
}

}  // namespace
}  // namespace kqx
