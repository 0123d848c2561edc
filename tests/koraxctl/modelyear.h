// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "outagehistory.h"

// A year of outages on a battery whose capacity is known, written as the daemon's log: what the battery
// learning and the replay are held against. Deterministic for a seed (the engine's raw output only, so the
// same on every library); times in UTC.

/// One outage as the model made it.
struct ModelOutage {
    std::time_t start = 0;
    long long seconds = 0;      ///< from mains loss to mains back (after a shutdown: the board's own)
    long long batteryLow = -1;  ///< seconds to battery low, -1 when mains came back first
    koraxctl::Ending ended = koraxctl::Ending::Mains;
    bool full = false;  ///< begun on a full battery by the model's own charge
};

/// The model's year.
struct ModelYear {
    std::string log;
    std::vector<ModelOutage> outages;
};

/// What the model is made of.
struct ModelBattery {
    std::uint32_t seed = 1;
    long long capacity = 600;            ///< seconds from mains loss to battery low on a full, new battery
    double lost = 0;                     ///< the share of that lost by the end of the year, linearly from its start
    double noise = 0.05;                 ///< each outage's time differs by up to this share either way
    long long chargeSeconds = 4 * 3600;  ///< mains time to charge an empty battery in full
};

/// The year 2026: gaps of one to seven days, every fifth one of ten minutes to two hours (a battery
/// not yet full); outages of 5 s to 25 min. An outage that reaches battery low ends on mains when mains comes
/// back within 40 s after, else with the shutdown entry 30 s after battery low and the daemon's start on
/// mains 45 s after mains comes back.
ModelYear modelYear(const ModelBattery& battery);
