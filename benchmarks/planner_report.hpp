#pragma once

// What bench_planner keeps of each plan, and the summary table and per-pair file it writes from
// them at the end of a run.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalt::bench {

//! A trajectory as the benchmark checks it, independently of the planner's own checks.
struct TrajectoryCheck {
    bool success {false};
    //! The trajectory's duration, 0 when there is none.
    double trajectory_s {0.0};
    bool beyond_limits {false};
    bool collides {false};
    //! The first sample past a limit, when there is one.
    std::string breach;
};

//! One plan of one pair by one of our variants.
struct PlanRecord {
    std::string scene;
    std::string variant;
    std::size_t pair {0};
    double plan_ms {0.0};
    TrajectoryCheck result;
    //! The planning error's code of a failed plan, 0 for a plan found.
    int error_code {0};
};

//! The baselines of one pair.
struct BaselineRecord {
    bool shortcut_success {false};
    double shortcut_ms {0.0};
    //! Positions of the path, start and goal included, and the collision tests spent on it (for
    //! the full path, those of the search and of every simplification).
    std::size_t shortcut_waypoints {0};
    std::size_t shortcut_tests {0};
    bool full_success {false};
    double full_ms {0.0};
    std::size_t full_waypoints {0};
    std::size_t full_tests {0};
    double exec_ms {0.0};
    TrajectoryCheck exec;
};

using BaselineRecords = std::map<std::pair<std::string, std::size_t>, BaselineRecord>;

//! A scene of the run, as the summary treats it.
struct SceneSummary {
    std::string name;
    //! Whether the scene's rows count only the pairs that the baseline solves.
    bool solved_by_baseline_only {false};
    //! The budget that BudgetExec planned with, when it ran.
    std::optional<float> exec_budget_ms;
    //! For a family of scenes summed up in one row: the scenes it holds; empty for a scene itself.
    std::vector<std::string> members {};

    //! Whether the plans of the named scene count in this summary's rows.
    bool holds(const std::string& scene) const {
        return members.empty() ? scene == name : std::find(members.begin(), members.end(), scene) != members.end();
    }
};

//! The nearest-rank quantile of the values, 0 for none.
double quantile(std::vector<double> values, double q);
double median(std::vector<double> values);
double p90(const std::vector<double>& values);
double max_of(const std::vector<double>& values);

//! Whether the summary's rows count the pair (scene name and number): all pairs, or those the
//! baseline solves when the summary asks for it and the baseline ran.
bool counted(const SceneSummary& scene, const BaselineRecords& baselines,
             const std::pair<std::string, std::size_t>& pair);

//! One markdown row per scene and variant planned in this run, then the notes below it.
void print_summary(const std::vector<SceneSummary>& scenes, const std::vector<std::string>& variants,
                   const std::vector<PlanRecord>& plans, const BaselineRecords& baselines,
                   const std::string& baseline_description);

//! One row per planned pair and variant, joined with the baselines of the same pair.
bool write_csv(const std::string& path, const std::vector<PlanRecord>& plans, const BaselineRecords& baselines);

}  // namespace orvalt::bench
