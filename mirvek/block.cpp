/*
 * Turns the valid profiles found for one motion into a block: the shortest profile plus up to two
 * intervals of duration, each bounded by a pair of the others. calculate_block first drops a
 * duplicate when there are four, then pairs what remains around the shortest. It reorders the
 * caller's array in doing so, and returns false for a count it cannot pair.
 */
#include <cmath>

#include "orvalt/mirvek/profile.hpp"

namespace orvalt::mirvek {

// Accepts the two profiles in either order and keeps the longer one, whose duration is the right
// end. Totals of 3.5 and 2.0 give left 2.0, right 3.5 and the first profile; equal totals also
// keep the first.
Block::Interval::Interval(const Profile& first, const Profile& second) {
    const double total_first = first.total_duration();
    const double total_second = second.total_duration();
    if (total_second > total_first) {
        left = total_first;
        right = total_second;
        profile = second;
    } else {
        left = total_second;
        right = total_first;
        profile = first;
    }
}

namespace {

//! Four profiles with a pair of equal duration and opposite direction at other positions than the usual
//! ones (a start state on a velocity limit can order them so): the later one of the pair is dropped.
template <std::size_t N>
bool remove_opposite_duplicate(std::array<Profile, N>& profiles) {
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t k = i + 1; k < 4; ++k) {
            if (std::abs(profiles[i].t_sum[6] - profiles[k].t_sum[6]) < 5.684341886080802e-14
                && profiles[i].direction != profiles[k].direction) {
                // Closes the gap at k. For the pair 1 and 2, profile 3 moves to position 2,
                // leaving 0, 1 and 3; for k = 3 nothing moves, and the caller's lower count drops
                // the last one.
                for (std::size_t m = k; m + 1 < 4; ++m) {
                    profiles[m] = profiles[m + 1];
                }
                return true;
            }
        }
    }
    return false;
}

}  // namespace

template <std::size_t N, bool numerical_robust>
bool Block::calculate_block(Block& block, std::array<Profile, N>& valid_profiles, std::size_t count) {
    auto duration = [&](std::size_t i) { return valid_profiles[i].t_sum[6]; };

    if (count == 1) {
        block.set_min_profile(valid_profiles[0]);
        return true;
    }

    if (count == 2) {
        if (std::abs(duration(0) - duration(1)) < 1.7763568394002505e-15) {
            block.set_min_profile(valid_profiles[0]);
            return true;
        }
        const std::size_t min_index = (duration(1) <= duration(0)) ? 1 : 0;
        block.set_min_profile(valid_profiles[min_index]);
        block.a = Interval(valid_profiles[min_index], valid_profiles[1 - min_index]);
        return true;
    }

    if constexpr (N >= 4) {
        if (count == 4) {
            // True when the durations agree within the tolerance and the directions are opposite.
            auto differ = [&](std::size_t i, std::size_t k, double tolerance) {
                return std::abs(duration(i) - duration(k)) < tolerance
                       && valid_profiles[i].direction != valid_profiles[k].direction;
            };
            if (differ(0, 1, 7.105427357601002e-15)) {
                valid_profiles[1] = valid_profiles[2];
                valid_profiles[2] = valid_profiles[3];
            } else if (differ(2, 3, 5.684341886080802e-14) || differ(0, 3, 5.684341886080802e-14)) {
                // Profile 3 duplicates another one in the opposite direction.
            } else if (!remove_opposite_duplicate(valid_profiles)) {
                return false;
            }
            // Falls through to the case of three, which reads the durations anew from the shifted
            // array.
            count = 3;
        }
    }

    if (count == 3 || (count == 5 && N >= 5)) {
        std::size_t m = 0;
        for (std::size_t i = 1; i < count; ++i) {
            if (duration(i) < duration(m)) {
                m = i;
            }
        }
        block.set_min_profile(valid_profiles[m]);
        if (count == 3) {
            // The two that are not the shortest bound the interval: with m = 1 they are profiles 2
            // and 0.
            block.a = Interval(valid_profiles[(m + 1) % 3], valid_profiles[(m + 2) % 3]);
        } else {
            // Counts on from the shortest and wraps round: with m = 3, offsets 1 to 4 are profiles
            // 4, 0, 1 and 2. If 4 and 0 differ in direction, the pairs are 4 with 2 and 0 with 1;
            // otherwise 4 with 0 and 1 with 2.
            auto at = [&](std::size_t offset) -> const Profile& { return valid_profiles[(m + offset) % 5]; };
            if (at(1).direction != at(2).direction) {
                block.a = Interval(at(1), at(4));
                block.b = Interval(at(2), at(3));
            } else {
                block.a = Interval(at(1), at(2));
                block.b = Interval(at(3), at(4));
            }
        }
        return true;
    }

    return false;
}

template bool Block::calculate_block<3, true>(Block&, std::array<Profile, 3>&, std::size_t);
template bool Block::calculate_block<6, true>(Block&, std::array<Profile, 6>&, std::size_t);

}  // namespace orvalt::mirvek
