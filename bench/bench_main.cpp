// The benchmark program's entry point: the usual console report, then each
// router and envelope figure as a multiple of the envelope floor measured in
// the same run (machines differ; the ratios are what the goals are set in).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class FloorRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // CPU time, per item where a run moves several items per iteration.
      double ns = run.GetAdjustedCPUTime();
      const auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0) ns = 1e9 / items->second.value;
      figures_.push_back({run.benchmark_name(), ns});
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    double floor_ns = 0;
    for (const Figure& figure : figures_) {
      if (figure.name == "BM_EnvelopeFloor") floor_ns = figure.ns;
    }
    if (floor_ns <= 0) return;
    std::printf("\n%-40s %12s %10s %10s\n", "per item, against BM_EnvelopeFloor", "ns", "x floor", "M/s");
    for (const Figure& figure : figures_) {
      std::printf("%-40s %12.1f %10.1f %10.2f\n", figure.name.c_str(), figure.ns, figure.ns / floor_ns,
                  1e3 / figure.ns);
    }
  }

 private:
  struct Figure {
    std::string name;
    double ns;
  };
  std::vector<Figure> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
