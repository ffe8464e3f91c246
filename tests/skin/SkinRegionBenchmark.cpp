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

// The same page with every row made different (a faint vertical gradient on the inside
// pixels), so no row can reuse the runs of the row above: the plain scan.
QImage& GradientPage() {
  static QImage page = [] {
    QImage image = Page().convertToFormat(QImage::Format_RGB32);
    const QRgb key = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if (row[x] != key) row[x] = (row[x] & 0xFFFFFF00) | static_cast<QRgb>(y & 0xFF);
    }
    return image;
  }();
  return page;
}

void BM_BuildWindowRegion_EveryRowDifferent(benchmark::State& state) {
  const QImage& page = GradientPage();
  for (auto _ : state) {
    QRegion region = TskinGraphiceEngine::WindowRegionOf(page);
    benchmark::DoNotOptimize(region);
  }
}
BENCHMARK(BM_BuildWindowRegion_EveryRowDifferent)->Unit(benchmark::kMicrosecond);

void BM_QtColourMask_EveryRowDifferent(benchmark::State& state) {
  const QImage& page = GradientPage();
  for (auto _ : state) {
    QRegion region(QBitmap::fromImage(page.createMaskFromColor(page.pixel(0, 0), Qt::MaskInColor)));
    benchmark::DoNotOptimize(region);
  }
}
BENCHMARK(BM_QtColourMask_EveryRowDifferent)->Unit(benchmark::kMicrosecond);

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
