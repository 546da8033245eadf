// Tests that run once for every scan path the processor has (plain, SSE2, AVX2), so that a
// fault in one vector loop is not hidden by the path the machine happens to choose.
#pragma once

#include <gtest/gtest.h>

#include "carving/byte_scan.h"

namespace carving::testing {

class OnEveryScanPath : public ::testing::TestWithParam<ScanPath> {
 protected:
  void SetUp() override { SetScanPath(GetParam()); }
  void TearDown() override { SetScanPath(AvailableScanPaths().back()); }
};

inline std::string ScanPathTestName(const ::testing::TestParamInfo<ScanPath>& info) {
  return ScanPathName(info.param);
}

}  // namespace carving::testing

// Runs the OnEveryScanPath-derived `fixture`'s tests on each available path.
#define KORVEX_ON_EVERY_SCAN_PATH(fixture)                                       \
  INSTANTIATE_TEST_SUITE_P(ScanPaths, fixture,                                   \
                           ::testing::ValuesIn(::carving::AvailableScanPaths()), \
                           ::carving::testing::ScanPathTestName)
