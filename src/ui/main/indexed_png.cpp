/*
 * Turns a picture into an 8-bit indexed image whose entry 0 is the transparent key. Pixels are
 * read as opaque RGB32 and the distinct colours other than the key are counted. The palette keeps
 * them all when there are fewer than 256, or reduces them to 255 by median cut weighted by those
 * counts. Each pixel then takes its nearest opaque entry. SaveIndexedPng writes that image as a
 * PNG and deletes the file when writing fails.
 */
#include "ui/main/indexed_png.h"

#include <QFile>
#include <QHash>
#include <QImageWriter>
#include <QVector>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestrin {

namespace {

// One byte per pixel gives 256 entries; one is kept for the key, so 255 remain for the other
// colours.
constexpr int kPaletteSize = 256;
constexpr int kTransparentIndex = 0;

// The count weights both the median split and the mean colour of a box.
struct WeightedColour {
    QRgb rgb;
    std::int64_t count;
};

int Channel(QRgb rgb, int channel) {
    switch (channel) {
        case 0:
            return qRed(rgb);
        case 1:
            return qGreen(rgb);
        default:
            return qBlue(rgb);
    }
}

// A run of `colours` that becomes one palette entry.
struct Box {
    // Half-open range [begin, end) of indices into the colour vector.
    std::size_t begin;
    std::size_t end;
};

// The channel with the widest spread in the box and that spread.
std::pair<int, int> WidestChannel(const std::vector<WeightedColour>& colours, const Box& box) {
    std::array<int, 3> low{255, 255, 255};
    std::array<int, 3> high{0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int value = Channel(colours[i].rgb, c);
            low[static_cast<std::size_t>(c)] = std::min(low[static_cast<std::size_t>(c)], value);
            high[static_cast<std::size_t>(c)] = std::max(high[static_cast<std::size_t>(c)], value);
        }
    }
    int widest = 0;
    // The comparison is strict, so on a tie the earlier of red, green and blue wins.
    for (int c = 1; c < 3; ++c) {
        const auto k = static_cast<std::size_t>(c);
        if (high[k] - low[k] >
            high[static_cast<std::size_t>(widest)] - low[static_cast<std::size_t>(widest)]) {
            widest = c;
        }
    }
    const auto w = static_cast<std::size_t>(widest);
    return {widest, high[w] - low[w]};
}

// Median cut: the box with the widest spread is split at the weighted median of that channel
// until there are `entries` boxes or none can be split.
std::vector<QRgb> MedianCutPalette(std::vector<WeightedColour> colours, int entries) {
    std::vector<Box> boxes{{0, colours.size()}};
    while (static_cast<int>(boxes.size()) < entries) {
        std::size_t chosen = boxes.size();
        int chosen_channel = 0;
        int chosen_spread = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) continue;
            const auto [channel, spread] = WidestChannel(colours, boxes[b]);
            // Strict, so a box with zero spread is never chosen and ties keep the earlier box.
            if (spread > chosen_spread) {
                chosen = b;
                chosen_channel = channel;
                chosen_spread = spread;
            }
        }
        if (chosen == boxes.size()) break;  // every box holds a single colour
        const Box box = boxes[chosen];
        const auto first = colours.begin() + static_cast<std::ptrdiff_t>(box.begin);
        const auto last = colours.begin() + static_cast<std::ptrdiff_t>(box.end);
        // Sorting reorders only this box's range, so the other boxes' ranges stay valid.
        std::sort(first, last, [chosen_channel](const WeightedColour& a, const WeightedColour& b) {
            return Channel(a.rgb, chosen_channel) < Channel(b.rgb, chosen_channel);
        });
        std::int64_t total = 0;
        for (auto it = first; it != last; ++it) total += it->count;
        std::int64_t below = 0;
        std::size_t split = box.begin + 1;
        // The split goes after the first colour at which the running count reaches half the total,
        // and no later than end - 1, so each half keeps a colour. Counts 5, 1, 1, 1 (total 8): 2 *
        // 5 >= 8 at once, giving boxes {5} and {1, 1, 1}.
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            below += colours[i].count;
            split = i + 1;
            if (2 * below >= total) break;
        }
        // The lower half stays in the chosen slot; the upper half goes to the end.
        boxes[chosen] = {box.begin, split};
        boxes.push_back({split, box.end});
    }

    std::vector<QRgb> palette;
    palette.reserve(boxes.size());
    for (const Box& box : boxes) {
        std::array<std::int64_t, 3> sum{};
        std::int64_t count = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c) {
                sum[static_cast<std::size_t>(c)] += Channel(colours[i].rgb, c) * colours[i].count;
            }
            count += colours[i].count;
        }
        // Weighted mean, rounded to nearest by adding half the count: values 10 (count 1) and 13
        // (count 2) give (36 + 1) / 3 = 12.
        const auto mean = [&](int c) {
            return static_cast<int>((sum[static_cast<std::size_t>(c)] + count / 2) / count);
        };
        palette.push_back(qRgb(mean(0), mean(1), mean(2)));
    }
    return palette;
}

// Squared RGB distance; at most 3 * 255 * 255 = 195075, well inside an int.
int Distance(QRgb a, QRgb b) {
    const int red = qRed(a) - qRed(b);
    const int green = qGreen(a) - qGreen(b);
    const int blue = qBlue(a) - qBlue(b);
    return red * red + green * green + blue * blue;
}

}  // namespace

QImage ToIndexedImage(const QImage& picture, QRgb transparent) {
    // RGB32 stores every pixel with alpha 0xFF, so the key is compared with its alpha forced to
    // 0xFF as well.
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const QRgb key = transparent | 0xFF000000U;

    QHash<QRgb, std::int64_t> counts;
    for (int y = 0; y < source.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // The key takes no palette entry beyond index 0.
            if (line[x] != key) ++counts[line[x]];
        }
    }
    std::vector<WeightedColour> colours;
    colours.reserve(static_cast<std::size_t>(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        colours.push_back({it.key(), it.value()});

    std::vector<QRgb> others;
    // Up to 255 distinct colours fit beside the key and are kept exactly.
    if (static_cast<int>(colours.size()) < kPaletteSize) {
        for (const WeightedColour& colour : colours) others.push_back(colour.rgb);
    } else {
        others = MedianCutPalette(std::move(colours), kPaletteSize - 1);
    }

    QVector<QRgb> table;
    table.reserve(static_cast<qsizetype>(others.size()) + 1);
    // Entry 0: the key's colour with alpha 0.
    table.push_back(qRgba(qRed(key), qGreen(key), qBlue(key), 0));
    for (const QRgb rgb : others) table.push_back(rgb | 0xFF000000U);

    // Each distinct colour is matched once; the transparent entry takes its own colour only.
    QHash<QRgb, uchar> index_of;
    index_of.insert(key, static_cast<uchar>(kTransparentIndex));
    const auto nearest = [&](QRgb rgb) {
        // The search starts at 1, so no colour but the key maps to the transparent entry; ties
        // keep the lowest index.
        int best = 1;
        int best_distance = std::numeric_limits<int>::max();
        for (int i = 1; i < table.size(); ++i) {
            const int distance = Distance(rgb, table[i]);
            if (distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        return static_cast<uchar>(best);
    };

    QImage indexed(source.size(), QImage::Format_Indexed8);
    indexed.setColorTable(table);
    for (int y = 0; y < source.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < source.width(); ++x) {
            auto found = index_of.constFind(line[x]);
            if (found == index_of.cend()) found = index_of.insert(line[x], nearest(line[x]));
            out[x] = found.value();
        }
    }
    return indexed;
}

std::optional<QString> SaveIndexedPng(const QImage& picture, QRgb transparent,
                                      const QString& path) {
    const QImage indexed = ToIndexedImage(picture, transparent);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    QImageWriter writer(&file, "png");
    const bool written = writer.write(indexed);
    file.close();
    // Both are checked: the writer can succeed while the file reports an error only at close.
    if (!written || file.error() != QFileDevice::NoError) {
        const QString reason = written ? file.errorString() : writer.errorString();
        // A failed write leaves no partial file behind.
        file.remove();
        return reason;
    }
    return std::nullopt;
}

}  // namespace kestrin
