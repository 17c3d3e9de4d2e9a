// When the page's script engine collects its whole heap. The page holds the
// whole View, tens of megabytes that live as long as the session, and every
// edit leaves some garbage behind: its own objects, and the document parts it
// removed (the tiles of moved cards), whose memory the engine does not count
// and frees only when a whole collection finds them unreachable.
//
// WebKit's default let that garbage build up for hundreds of edits. It
// collects in the idle time after a frame, and with the page's heap those
// collections were all of the young generation, frequent enough that the
// engine's own triggers for a whole collection seldom came. JSC_logGC on 20
// boards of 250 cards: a young collection after every edit and no whole one
// in 400 edits; the memory of all processes +10 to +16 % after 100 edits, +52 %
// after 500 (the web process 207 -> 387 MiB PSS), back to +25 % once a whole
// collection came.
//
// So the page's settings turn that idle-time collection off (the feature
// `kIdleCollectionFeature`, through WebKit's feature settings), and the heap's
// growth factor goes from 2 to 1.6 (JSC_smallHeapGrowthFactor, which each web
// process reads as it starts): the engine then collects when its allocation
// asks for it, and whole once the heap has grown by a fifth of its size after
// the last whole collection instead of by all of it. Measured on the same set:
// about 25 whole collections in 400 edits, +4 to +7 % after 100 edits and at
// most +9 % up to 400, with the edits' frames as fast as before.
//
// Rules:
// - The factor applies to heaps below a quarter of the machine's memory,
//   which the page's is.
// - A value of the factor the user set, to anything, is never changed.
#pragma once

#include <string_view>
#include <vector>

#include "shell/env_setting.hpp"

namespace tv::shell {

// WebKit's feature of collecting in a frame's idle time.
inline constexpr std::string_view kIdleCollectionFeature = "OpportunisticSweepingAndGarbageCollection";

// The variables to set, given the user's environment.
std::vector<EnvSetting> script_heap_settings(const EnvLookup& user_value);

// Sets what script_heap_settings answers for the process's environment. Call
// before any thread or WebKit process starts.
void choose_script_heap();

}  // namespace tv::shell
