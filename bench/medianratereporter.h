#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// The console table, plus the median of one rate counter per benchmark for a summary printed
// after it. Medians of repetitions, as the machine may be shared and single runs are noisy.
class MedianRateReporter : public benchmark::ConsoleReporter
{
public:
    explicit MedianRateReporter(std::string counter)
        : _counter(std::move(counter))
    { }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto it = run.counters.find(_counter);
            if (it != run.counters.end() && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                _rates[run.run_name.function_name] = it->second.value;
        }
    }

    // 0 when the benchmark did not run.
    double rate(const std::string &functionName) const
    {
        const auto it = _rates.find(functionName);
        return it == _rates.end() ? 0 : it->second;
    }

    // The settings the reporter relies on: repetitions, of which only the aggregates are shown.
    static benchmark::internal::Benchmark *repeated(benchmark::internal::Benchmark *benchmark)
    {
        return benchmark->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    }

private:
    std::string _counter;
    std::map<std::string, double> _rates;
};
