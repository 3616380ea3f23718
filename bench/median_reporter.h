// What the ratio benchmarks share: their repetitions run interleaved (a burst of load on a
// shared machine hits every side alike) with only the aggregates shown, and a console
// reporter that keeps each benchmark's median CPU time for the ratios printed at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tharvik::bench {

inline void initialize_interleaved(int argc, char** argv) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  static std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  args.push_back(interleave.data());
  args.push_back(aggregates.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
}

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The median CPU time of the repetitions, which shrugs off the other jobs on a shared
    // machine better than wall time.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times_[r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args] =
            r.GetAdjustedCPUTime();
  }

 protected:
  // The median of "BM_Name" or "BM_Name/args"; null when it did not run.
  const double* median(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace tharvik::bench
