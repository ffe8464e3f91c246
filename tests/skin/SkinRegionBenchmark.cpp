// The page region of the shipped main page background, our run scan against Qt's own
// colour mask, side by side in one run. Prints the ratio of the two means at the end.
//   build/benchmarks/skin_region_benchmark [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "Skin_graphiceengine.h"

namespace {

QImage& Page() {
  static QImage page(QStringLiteral(DUET_ART_DIR "/English/MultiPairMain_Background.png"));
  return page;
}

void BM_BuildWindowRegion(benchmark::State& state) {
  const QImage& page = Page();
  for (auto _ : state) {
    QRegion region = TskinGraphiceEngine::WindowRegionOf(page);
    benchmark::DoNotOptimize(region);
  }
}
BENCHMARK(BM_BuildWindowRegion)->Unit(benchmark::kMicrosecond);

void BM_QtColourMask(benchmark::State& state) {
  const QImage& page = Page();
  for (auto _ : state) {
    QRegion region(QBitmap::fromImage(page.createMaskFromColor(page.pixel(0, 0), Qt::MaskInColor)));
    benchmark::DoNotOptimize(region);
  }
}
BENCHMARK(BM_QtColourMask)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  if (Page().isNull()) {
    std::fprintf(stderr, "no main page background at %s\n", DUET_ART_DIR);
    return 1;
  }
  const QImage& page = Page();
  const QRegion ours = TskinGraphiceEngine::WindowRegionOf(page);
  const QRegion qt(QBitmap::fromImage(page.createMaskFromColor(page.pixel(0, 0), Qt::MaskInColor)));
  const bool same = (ours ^ qt).isEmpty();
  std::printf("image %dx%d format %d; same pixels: %s; rectangles: ours %d, Qt %d\n", page.width(),
              page.height(), static_cast<int>(page.format()), same ? "yes" : "no", ours.rectCount(),
              qt.rectCount());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return same ? 0 : 1;
}
