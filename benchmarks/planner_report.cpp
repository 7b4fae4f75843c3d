/*
 * Turns the records of a benchmark run into a markdown table with notes on standard output, and
 * into a CSV file with a row per plan. Baseline records are looked up by scene name and pair
 * number, so a plan and its baseline meet only when both carry the same key. For each scene the
 * baseline figures are gathered once and then reused for every variant's row. One predicate
 * decides which pairs enter success rates and medians, and the table, the left-out note and the
 * list of lost plans share it so that their numbers agree. Limit breaches and collisions bypass
 * that predicate, and so does the CSV.
 */
#include "planner_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace orvalt::bench {

namespace {

// Text beyond 63 characters is cut off by snprintf rather than written past the buffer.
std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// Nothing is divided here, so a whole of zero simply reads "0/0".
std::string of(std::size_t part, std::size_t whole) { return std::to_string(part) + "/" + std::to_string(whole); }

const std::string none = "-";

//! The figures of a scene's baselines over the pairs its rows count.
struct BaselineFigures {
    // Set by any baseline record of the scene, even one whose pair is not counted; while it stays
    // false the baseline's cells show a dash instead of zeros.
    bool ran {false};
    std::size_t pairs {0};
    std::size_t shortcut_ok {0}, full_ok {0}, exec_ok {0};
    // The three times hold an entry for every counted pair, failed ones included, while the
    // durations hold successful trajectories only, so the vectors can differ in length.
    std::vector<double> shortcut_ms, full_ms, exec_ms, exec_durations;
    std::size_t exec_beyond {0}, exec_collide {0};
};

BaselineFigures baseline_figures(const SceneSummary& scene, const BaselineRecords& baselines) {
    BaselineFigures figures;
    for (const auto& [key, record] : baselines) {
        if (!scene.holds(key.first)) {
            continue;
        }
        figures.ran = true;
        // A breach counts wherever it happens.
        figures.exec_beyond += record.exec.beyond_limits ? 1 : 0;
        figures.exec_collide += record.exec.collides ? 1 : 0;
        // From here on only counted pairs matter; the two breach totals above must stay ahead of
        // this test, or breaches on left-out pairs would vanish from the table.
        if (!counted(scene, baselines, key)) {
            continue;
        }
        ++figures.pairs;
        figures.shortcut_ok += record.shortcut_success ? 1 : 0;
        figures.full_ok += record.full_success ? 1 : 0;
        figures.exec_ok += record.exec.success ? 1 : 0;
        figures.shortcut_ms.push_back(record.shortcut_ms);
        figures.full_ms.push_back(record.full_ms);
        figures.exec_ms.push_back(record.exec_ms);
        if (record.exec.success) {
            figures.exec_durations.push_back(record.exec.trajectory_s);
        }
    }
    return figures;
}

// Divides the two medians rather than taking the median of per-pair ratios: medians of 3 ms and 6
// ms give "0.50", so below 1 means ours is faster. A baseline with no times or a median of zero
// gives a dash, which also avoids dividing by zero.
std::string ratio(const std::vector<double>& ours, const std::vector<double>& baseline) {
    return !baseline.empty() && median(baseline) > 0.0 ? fixed(median(ours) / median(baseline), 2) : none;
}

// Scans all plans for those of this scene and variant, and joins each with its baseline record for
// the columns that compare the two pair by pair.
void print_row(const SceneSummary& scene, const std::string& variant, const std::vector<PlanRecord>& plans,
               const BaselineRecords& baselines, const BaselineFigures& base) {
    std::vector<double> plan_ms, durations;
    std::size_t pairs = 0, ok = 0, beyond = 0, collide = 0;
    std::size_t baseline_solved = 0, both = 0, both_timed = 0, shorter = 0;
    for (const auto& record : plans) {
        if (!scene.holds(record.scene) || record.variant != variant) {
            continue;
        }
        beyond += record.result.beyond_limits ? 1 : 0;
        collide += record.result.collides ? 1 : 0;
        if (!counted(scene, baselines, {record.scene, record.pair})) {
            continue;
        }
        ++pairs;
        plan_ms.push_back(record.plan_ms);
        if (record.result.success) {
            ++ok;
            durations.push_back(record.result.trajectory_s);
        }
        const auto found = baselines.find({record.scene, record.pair});
        // A plan without a baseline record still counts towards our own figures above, but not in
        // the comparisons below.
        if (found == baselines.end()) {
            continue;
        }
        // Each comparison has its own denominator: pairs the shortcut baseline solved here, and
        // below it pairs where both sides have a trajectory. With 10 pairs, 8 solved by the
        // baseline and 7 of those by us, the cell reads "7/8".
        if (found->second.shortcut_success) {
            ++baseline_solved;
            both += record.result.success ? 1 : 0;
        }
        if (found->second.exec.success && record.result.success) {
            ++both_timed;
            // The comparison is strict, so equal durations do not count as shorter.
            shorter += record.result.trajectory_s < found->second.exec.trajectory_s ? 1 : 0;
        }
    }
    // A variant with no counted plan in this scene gets no row, even if breaches were found on its
    // left-out pairs.
    if (pairs == 0) {
        return;
    }
    const bool ran = base.ran;
    // The text is built before this is called, shown or not; that works without baselines because
    // the median of no values is 0.
    const auto figure = [&](bool shown, const std::string& text) { return shown ? text : none; };
    // The 21 cells must stay in the order of the header that print_summary writes. The temporary
    // strings behind the c_str() calls live until the printf statement ends.
    std::printf(
        "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %zu | %zu | %s "
        "| %s |\n",
        scene.name.c_str(), variant.c_str(), of(ok, pairs).c_str(), fixed(median(plan_ms), 2).c_str(),
        fixed(p90(plan_ms), 2).c_str(), fixed(median(durations), 3).c_str(),
        figure(ran, of(base.shortcut_ok, base.pairs)).c_str(), figure(ran, fixed(median(base.shortcut_ms), 2)).c_str(),
        figure(ran, of(base.full_ok, base.pairs)).c_str(), figure(ran, fixed(median(base.full_ms), 2)).c_str(),
        figure(ran, of(base.exec_ok, base.pairs)).c_str(), figure(ran, fixed(median(base.exec_ms), 2)).c_str(),
        ratio(plan_ms, base.shortcut_ms).c_str(), ratio(plan_ms, base.full_ms).c_str(),
        figure(ran, of(both, baseline_solved)).c_str(), figure(ran, of(shorter, both_timed)).c_str(),
        figure(ran, fixed(median(base.exec_durations), 3)).c_str(), beyond, collide,
        figure(ran, std::to_string(base.exec_beyond)).c_str(), figure(ran, std::to_string(base.exec_collide)).c_str());
}

//! For a scene whose rows count only the baseline's pairs: how many it left out, and how our
//! variants did on those.
void print_left_out(const SceneSummary& scene, const std::vector<std::string>& variants,
                    const std::vector<PlanRecord>& plans, const BaselineRecords& baselines) {
    std::size_t all = 0, left_out = 0;
    for (const auto& [key, record] : baselines) {
        if (scene.holds(key.first)) {
            ++all;
            // The record exists and the caller passes only scenes restricted to solved pairs, so
            // this amounts to counting the pairs where the shortcut baseline failed.
            left_out += counted(scene, baselines, key) ? 0 : 1;
        }
    }
    if (all == 0) {
        return;
    }
    std::printf("%s: the baseline solved %zu of %zu pairs within its time limit; the rows count only those.",
                scene.name.c_str(), all - left_out, all);
    if (left_out > 0) {
        std::printf(" Of the %zu others we solved:", left_out);
        for (const auto& variant : variants) {
            std::size_t planned = 0, solved = 0;
            for (const auto& record : plans) {
                if (scene.holds(record.scene) && record.variant == variant &&
                    !counted(scene, baselines, {record.scene, record.pair})) {
                    ++planned;
                    solved += record.result.success ? 1 : 0;
                }
            }
            // Variants that planned none of the left-out pairs are not mentioned.
            if (planned > 0) {
                std::printf(" %s %s", variant.c_str(), of(solved, planned).c_str());
            }
        }
    }
    std::printf("\n");
}

}  // namespace

// Takes the value of rank ceil(q * n), counted from 1, without interpolating: for 25 values and q
// = 0.9, 22.5 rounds up to the 23rd smallest, at index 22. A q of 0 is raised to rank 1; q must
// not exceed 1, or the index runs past the end.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * double(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double p90(const std::vector<double>& values) { return quantile(values, 0.9); }

double max_of(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

bool counted(const SceneSummary& scene, const BaselineRecords& baselines,
             const std::pair<std::string, std::size_t>& pair) {
    if (!scene.solved_by_baseline_only) {
        return true;
    }
    // The shortcut baseline alone decides; a pair whose full or executable baseline failed is
    // still counted.
    const auto found = baselines.find(pair);
    // Without the baseline, nothing tells which pairs it solves.
    return found == baselines.end() || found->second.shortcut_success;
}

void print_summary(const std::vector<SceneSummary>& scenes, const std::vector<std::string>& variants,
                   const std::vector<PlanRecord>& plans, const BaselineRecords& baselines,
                   const std::string& baseline_description) {
    std::printf("\nbaseline: %s\n", baseline_description.c_str());
    std::printf("\n| scene | variant | ours ok | ours median ms | ours p90 ms | ours duration median s | Baseline ok "
                "| Baseline median ms | BaselineFull ok | BaselineFull median ms | BaselineExec ok "
                "| BaselineExec median ms | ours/Baseline | ours/BaselineFull | solved of baseline's "
                "| shorter than exec | exec duration median s | ours beyond limits | ours collide 1ms "
                "| exec beyond limits | exec collide 1ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& scene : scenes) {
        const BaselineFigures base = baseline_figures(scene, baselines);
        for (const auto& variant : variants) {
            print_row(scene, variant, plans, baselines, base);
        }
    }
    std::printf("\n");
    for (const auto& scene : scenes) {
        if (scene.solved_by_baseline_only) {
            print_left_out(scene, variants, plans, baselines);
        }
    }
    std::string budgets;
    for (const auto& scene : scenes) {
        if (scene.exec_budget_ms) {
            budgets += " " + scene.name + " " + fixed(*scene.exec_budget_ms, 2);
        }
    }
    if (!budgets.empty()) {
        std::printf("BudgetExec budgets (BaselineExec's median ms):%s\n", budgets.c_str());
    }
    // Every plan lost on a pair its row counts, with how long it took: what a loss costs.
    for (const auto& scene : scenes) {
        // Summaries of a family are passed over, so a loss is listed under the scene itself and
        // not again for each family holding it.
        if (!scene.members.empty()) {
            continue;
        }
        for (const auto& record : plans) {
            if (scene.holds(record.scene) && !record.result.success &&
                counted(scene, baselines, {record.scene, record.pair})) {
                const auto found = baselines.find({record.scene, record.pair});
                std::string baseline = "not run";
                if (found != baselines.end()) {
                    const auto& solved = found->second;
                    baseline =
                        solved.shortcut_success ? "solved in " + fixed(solved.shortcut_ms, 1) + " ms" : "not solved";
                }
                std::printf("lost: %s/%s pair %zu: error %d after %.1f ms (baseline %s)\n", record.scene.c_str(),
                            record.variant.c_str(), record.pair, record.error_code, record.plan_ms, baseline.c_str());
            }
        }
    }
    constexpr std::size_t shown_breaches = 5;
    std::size_t breaches = 0;
    for (const auto& record : plans) {
        // The counter moves only when a breach is found, because the && stops before it otherwise;
        // printing ends after five.
        if (record.result.beyond_limits && breaches++ < shown_breaches) {
            std::printf("beyond limits: %s/%s pair %zu: %s\n", record.scene.c_str(), record.variant.c_str(),
                        record.pair, record.result.breach.c_str());
        }
    }
    // Starting again from zero gives the baseline five lines of its own, taken in the map's order
    // of scene name, then pair number.
    breaches = 0;
    for (const auto& [key, record] : baselines) {
        if (record.exec.beyond_limits && breaches++ < shown_breaches) {
            std::printf("beyond limits: %s/BaselineExec pair %zu: %s\n", key.first.c_str(), key.second,
                        record.exec.breach.c_str());
        }
    }
}

// Names are written without quoting, so a comma in a scene or variant name would shift the
// columns. Pairs that only the baseline ran get no row.
bool write_csv(const std::string& path, const std::vector<PlanRecord>& plans, const BaselineRecords& baselines) {
    std::ofstream out(path);
    out << "scene,variant,pair,success,plan_ms,trajectory_s,baseline_success,baseline_ms,beyond_limits,collides_1ms,"
           "baseline_full_success,baseline_full_ms,exec_success,exec_ms,exec_trajectory_s,exec_beyond_limits,"
           "exec_collides_1ms,error_code\n";
    for (const auto& record : plans) {
        out << record.scene << ',' << record.variant << ',' << record.pair << ',' << int(record.result.success) << ','
            << fixed(record.plan_ms, 4) << ',' << fixed(record.result.trajectory_s, 6) << ',';
        const auto found = baselines.find({record.scene, record.pair});
        const BaselineRecord* baseline = found != baselines.end() ? &found->second : nullptr;
        if (baseline != nullptr) {
            out << int(baseline->shortcut_success) << ',' << fixed(baseline->shortcut_ms, 4);
        } else {
            // Missing baseline fields stay empty but keep their separators: one comma for two
            // fields here, six for seven below, so each row has the header's 18 columns.
            out << ',';
        }
        out << ',' << int(record.result.beyond_limits) << ',' << int(record.result.collides) << ',';
        if (baseline != nullptr) {
            out << int(baseline->full_success) << ',' << fixed(baseline->full_ms, 4) << ','
                << int(baseline->exec.success) << ',' << fixed(baseline->exec_ms, 4) << ','
                << fixed(baseline->exec.trajectory_s, 6) << ',' << int(baseline->exec.beyond_limits) << ','
                << int(baseline->exec.collides);
        } else {
            out << ",,,,,,";
        }
        out << ',' << record.error_code << '\n';
    }
    // Flushing first lets a failure to write buffered data show in the stream's state; a file that
    // could not be opened also returns false.
    out.flush();
    return bool(out);
}

}  // namespace orvalt::bench
