/*
 * Turns a satellite's ground track and footprint into shapes a flat longitude/latitude map can
 * draw, and sorts aircraft reports by whether the satellite could see them. SplitAtDateLine brings
 * each track longitude into -180..180 and cuts the polyline wherever a step takes the short way
 * across the date line. FootprintRing unwraps the footprint outline into one continuous closed
 * ring, closes it over a pole when the outline circles the world, and makes it counter-clockwise.
 * OutsideFootprint asks IsInFootprint about each chosen report and splits the answers into outside
 * indices and a count of unknowns.
 */
#include "adsb/satellite_view.h"

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

constexpr double kKmPerFoot = 0.0003048;

}  // namespace

std::vector<std::vector<GeoPoint>> SplitAtDateLine(std::span<const TrackPoint> points) {
    std::vector<std::vector<GeoPoint>> pieces;
    if (points.empty()) return pieces;
    pieces.emplace_back();
    const auto reduce = [](double longitude) {
        // Brings a longitude into -180..180; for example 190 becomes 190 - 360 * round(0.53) =
        // -170. Because std::round rounds halves away from zero, 180 becomes -180.
        return longitude - 360 * std::round(longitude / 360);
    };
    GeoPoint last{reduce(points.front().longitude_deg), points.front().latitude_deg};
    pieces.back().push_back(last);
    for (const TrackPoint& point : points.subspan(1)) {
        const GeoPoint next{reduce(point.longitude_deg), point.latitude_deg};
        // The short way round: a step of more than half the world crossed the date line.
        const double step = next.longitude_deg - last.longitude_deg;
        // Reduces the step to -180..180. From 170 to -170 the raw step is -340, round(-0.94) = -1,
        // so the step becomes +20 and `to` becomes 190, which is past the line.
        const double unwrapped = step - 360 * std::round(step / 360);
        const double to = last.longitude_deg + unwrapped;
        if (to > 180 || to < -180) {
            const double line = to > 180 ? 180 : -180;
            // The fraction of the step that lies before the line: (180 - 170) / 20 = 0.5, so the
            // crossing latitude is halfway between the two points.
            const double share = (line - last.longitude_deg) / unwrapped;
            const double latitude =
                last.latitude_deg + share * (next.latitude_deg - last.latitude_deg);
            pieces.back().push_back({line, latitude});
            pieces.emplace_back();
            // The new piece starts on the opposite edge at the same latitude, so each piece ends
            // and begins on the line.
            pieces.back().push_back({-line, latitude});
        }
        pieces.back().push_back(next);
        last = next;
    }
    return pieces;
}

std::vector<GeoPoint> FootprintRing(const Footprint& footprint, int count) {
    const std::vector<GroundPoint> outline = footprint.Outline(count);
    std::vector<GeoPoint> ring;
    if (outline.empty()) return ring;
    ring.reserve(outline.size() + 4);
    double longitude = outline.front().longitude_deg;
    ring.push_back({longitude, outline.front().latitude_deg});
    // Running k up to size() revisits point 0 through k % size(), which adds the closing point in
    // unwrapped form.
    for (std::size_t k = 1; k <= outline.size(); ++k) {
        const GroundPoint& point = outline[k % outline.size()];
        double step = point.longitude_deg - outline[k - 1].longitude_deg;
        // Reduces each step to -180..180 so the running longitude never jumps. From 179 to -179
        // the step becomes +2 and the ring carries on to 181.
        step -= 360 * std::round(step / 360);
        longitude += step;
        ring.push_back({longitude, point.latitude_deg});
    }
    // Once round the world: the edge encloses the pole on the centre's side, over which the
    // ring closes.
    const double drift = ring.back().longitude_deg - ring.front().longitude_deg;
    if (std::abs(drift) > 180) {
        const double pole = footprint.centre.latitude_deg >= 0 ? 90 : -90;
        const double end_longitude = ring.back().longitude_deg;
        // The two pole corners join the last edge point to the first along the pole's latitude,
        // which encloses the pole the footprint covers.
        ring.push_back({end_longitude, pole});
        ring.push_back({ring.front().longitude_deg, pole});
        ring.push_back(ring.front());
    } else {
        ring.back() = ring.front();
    }
    // Counter-clockwise: a positive area by the shoelace sum.
    double area = 0;
    for (std::size_t k = 1; k < ring.size(); ++k) {
        area += ring[k - 1].longitude_deg * ring[k].latitude_deg -
                ring[k].longitude_deg * ring[k - 1].latitude_deg;
    }
    // A negative shoelace sum means the ring runs clockwise, so it is reversed.
    if (area < 0) std::reverse(ring.begin(), ring.end());
    return ring;
}

FootprintVerdicts OutsideFootprint(std::span<const AircraftReport> reports,
                                   std::span<const std::size_t> which, const Sgp4& model) {
    FootprintVerdicts verdicts;
    for (const std::size_t index : which) {
        const AircraftReport& report = reports[index];
        const std::optional<GeoPoint> place = ReportedPosition(report);
        if (!place || !report.position_time_s) continue;
        const double height_km =
            std::isfinite(report.altitude_ft) ? report.altitude_ft * kKmPerFoot : 0.0;
        const std::optional<bool> inside =
            IsInFootprint(model, static_cast<double>(*report.position_time_s),
                          {place->latitude_deg, place->longitude_deg, height_km});
        // No answer from the model is counted as unknown; a report found inside is not recorded at
        // all.
        if (!inside) {
            ++verdicts.unknown;
        } else if (!*inside) {
            verdicts.outside.push_back(index);
        }
    }
    return verdicts;
}

}  // namespace kestrin
