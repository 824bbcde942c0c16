#!/usr/bin/python3
"""Reference passes for passes_test.cpp, made once and kept in its table.

Independent of the program's code: positions from python3-sgp4 (Debian's package), its own
sidereal angle (IAU 1982, UT1 taken as UTC), WGS-84 station and topocentric elevation; the
elevation sampled every second of the range, every rise and set then bisected to a
microsecond, every maximum found by golden-section search around its highest sample.

    /usr/bin/python3 tests/orbit/pass_reference.py
"""
import math
from datetime import datetime, timezone

from sgp4.api import Satrec, WGS72

SETS = {
    'sso': ('1 99901U 26001A   26345.50000000  .00001200  00000-0  95000-4 0  9993',
            '2 99901  97.5000 120.0000 0012000  80.0000 280.0000 15.20000000 12343'),
    'iss': ('1 99902U 26001B   26346.25000000  .00002000  00000-0  35000-4 0  9990',
            '2 99902  51.6400 210.0000 0004000 300.0000  60.0000 15.50000000 56780'),
    # SGP4-VER.TLE's 28872, in its last hours: its perigee is below the ground 106 to 120 and
    # 19 to 35 minutes before its epoch, and for good from 52 minutes after it.
    'decaying': ('1 28872U 05037B   05333.02012661  .25992681  00000-0  24476-3 0  1534',
                 '2 28872  96.4736 157.9986 0303955 244.0492 110.6523 16.46015938 10708'),
    # Geostationary, 34.7 degrees up as Munich sees it.
    'geo': ('1 99904U 26001D   26345.50000000 -.00000100  00000-0  00000-0 0  9997',
            '2 99904   0.0500  80.0000 0002000 120.0000  70.0000  1.00273791 12348'),
    # The verification set's failing one, and the one past six hours of decay.
    'down': ('1 99903U 26001C   26345.50000000  .05000000  00000-0  50000-1 0  9995',
             '2 99903  51.6000 120.0000 0010000  80.0000 280.0000 16.20000000 12345'),
}

# name, set, latitude, longitude, height m, minimum elevation, from, to (UTC)
CASES = [
    ('munich', 'sso', 48.1372, 11.5753, 520, 0, '2026-12-11T12:00:00', '2026-12-12T12:00:00'),
    ('munich_10deg', 'sso', 48.1372, 11.5753, 520, 10, '2026-12-11T12:00:00', '2026-12-12T12:00:00'),
    ('svalbard', 'sso', 78.2232, 15.6267, 10, 0, '2026-12-11T12:00:00', '2026-12-12T00:00:00'),
    ('sydney', 'iss', -33.8688, 151.2093, 40, 0, '2026-12-12T06:00:00', '2026-12-13T06:00:00'),
    ('grazing', 'sso', 48.1372, 6.9, 300, 0, '2026-12-11T12:00:00', '2026-12-11T13:00:00'),
    ('barely', 'sso', 48.1372, 6.2, 300, 0, '2026-12-11T12:00:00', '2026-12-11T13:00:00'),
    ('quito', 'iss', -0.1807, -78.4678, 2850, 5, '2026-12-12T06:00:00', '2026-12-13T06:00:00'),
    # A minimum below the horizontal plane, as a station on a mountain may set.
    ('munich_below', 'sso', 48.1372, 11.5753, 520, -3, '2026-12-11T14:00:00', '2026-12-11T16:00:00'),
    # Between the times the model fails at (see 'decaying').
    ('decaying', 'decaying', 45, 75, 0, 0, '2005-11-29T00:30:00', '2005-11-29T01:15:00'),
    ('decaying_early', 'decaying', 45, 75, 0, 0, '2005-11-28T23:00:00', '2005-11-28T23:50:00'),
]

A = 6378.137
F = 1 / 298.257223563
E2 = F * (2 - F)


def unix(text):
    return datetime.fromisoformat(text).replace(tzinfo=timezone.utc).timestamp()


def gmst(t):
    c = (t - 946728000.0) / (86400.0 * 36525.0)
    s = -6.2e-6 * c ** 3 + 0.093104 * c ** 2 + (876600.0 * 3600 + 8640184.812866) * c + 67310.54841
    return math.fmod(math.radians(s / 240.0), 2 * math.pi)


def station(lat, lon, h_km):
    la, lo = math.radians(lat), math.radians(lon)
    n = A / math.sqrt(1 - E2 * math.sin(la) ** 2)
    pos = ((n + h_km) * math.cos(la) * math.cos(lo), (n + h_km) * math.cos(la) * math.sin(lo),
           (n * (1 - E2) + h_km) * math.sin(la))
    east = (-math.sin(lo), math.cos(lo), 0.0)
    north = (-math.sin(la) * math.cos(lo), -math.sin(la) * math.sin(lo), math.cos(la))
    up = (math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la))
    return pos, east, north, up


def position(sat, t):
    day = math.floor(t / 86400.0)
    return sat.sgp4(2440587.5 + day, (t - day * 86400.0) / 86400.0)


def look(sat, st, t):
    err, r, _ = position(sat, t)
    assert err == 0, err
    g = gmst(t)
    x = math.cos(g) * r[0] + math.sin(g) * r[1]
    y = -math.sin(g) * r[0] + math.cos(g) * r[1]
    d = (x - st[0][0], y - st[0][1], r[2] - st[0][2])
    e = sum(a * b for a, b in zip(d, st[1]))
    n = sum(a * b for a, b in zip(d, st[2]))
    u = sum(a * b for a, b in zip(d, st[3]))
    rng = math.sqrt(e * e + n * n + u * u)
    return math.degrees(math.asin(u / rng)), math.degrees(math.atan2(e, n)) % 360


def crossing(f, lo, hi):
    # f(lo) and f(hi) differ in sign
    flo = f(lo)
    while hi - lo > 1e-6:
        mid = (lo + hi) / 2
        if (f(mid) >= 0) == (flo >= 0):
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def maximum(f, a, b):
    g = (math.sqrt(5) - 1) / 2
    c, d = b - g * (b - a), a + g * (b - a)
    fc, fd = f(c), f(d)
    while b - a > 1e-6:
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - g * (b - a)
            fc = f(c)
        else:
            a, c, fc = c, d, fd
            d = a + g * (b - a)
            fd = f(d)
    return (a + b) / 2


def iso(t):
    return datetime.fromtimestamp(round(t, 3), timezone.utc).strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3] + 'Z'


def main():
    for name, key, lat, lon, h_m, min_el, start, stop in CASES:
        sat = Satrec.twoline2rv(*SETS[key], WGS72)
        st = station(lat, lon, h_m / 1000.0)
        t0, t1 = unix(start), unix(stop)
        elev = lambda t: look(sat, st, t)[0] - min_el
        assert elev(t0) < 0 and elev(t1) < 0, name + ': a range end lies inside a pass'
        samples = [(t, elev(t)) for t in range(int(t0), int(t1) + 1)]
        aos = None
        for (ta, ea), (tb, eb) in zip(samples, samples[1:]):
            if ea < 0 <= eb:
                aos = crossing(elev, ta, tb)
            elif ea >= 0 > eb and aos is not None:
                los = crossing(elev, ta, tb)
                best = max((s for s in samples if aos <= s[0] <= los), key=lambda s: s[1])
                tca = maximum(elev, best[0] - 1, best[0] + 1)
                el, az_tca = look(sat, st, tca)
                print('    {"%s", "%s", "%s", "%s", %.4f, %.3f, %.3f, %.3f},' % (
                    name, iso(aos), iso(tca), iso(los), el, look(sat, st, aos)[1], az_tca,
                    look(sat, st, los)[1]))
                aos = None


main()


def track():
    # Sub-satellite points for the ground-track test: geodetic latitude by Bowring's
    # iteration, run to convergence.
    sat = Satrec.twoline2rv(*SETS['sso'], WGS72)
    for text in ('2026-12-11T12:00:00', '2026-12-11T12:20:00', '2026-12-12T03:07:30'):
        t = unix(text)
        day = math.floor(t / 86400.0)
        _, r, _ = sat.sgp4(2440587.5 + day, (t - day * 86400.0) / 86400.0)
        g = gmst(t)
        x = math.cos(g) * r[0] + math.sin(g) * r[1]
        y = -math.sin(g) * r[0] + math.cos(g) * r[1]
        z = r[2]
        p = math.hypot(x, y)
        lat = math.atan2(z, p * (1 - E2))
        for _ in range(50):
            n = A / math.sqrt(1 - E2 * math.sin(lat) ** 2)
            h = p / math.cos(lat) - n
            lat = math.atan2(z, p * (1 - E2 * n / (n + h)))
        n = A / math.sqrt(1 - E2 * math.sin(lat) ** 2)
        h = p / math.cos(lat) - n
        print('    {"%sZ", %.6f, %.6f, %.4f},' % (text, math.degrees(lat),
                                                  math.degrees(math.atan2(y, x)), h))


track()


def first_failures():
    # The first time the model fails after a time it works at, bisected to a microsecond.
    for key, good, bad in (('decaying', '2005-11-28T23:50:00', '2005-11-28T23:55:00'),
                           ('decaying', '2005-11-29T01:15:00', '2005-11-29T01:25:00'),
                           ('down', '2026-12-11T17:00:00', '2026-12-11T18:00:00')):
        sat = Satrec.twoline2rv(*SETS[key], WGS72)
        a, b = unix(good), unix(bad)
        assert position(sat, a)[0] == 0 and position(sat, b)[0] != 0
        while b - a > 1e-6:
            m = (a + b) / 2
            if position(sat, m)[0] != 0:
                b = m
            else:
                a = m
        print('    %s fails first at %s with code %d' % (key, iso(b), position(sat, b)[0]))


first_failures()


def always_above():
    # The geostationary set over Munich for three days: its highest elevation within the range
    # (sampled every 10 s, then refined), and the azimuths at the range's ends and there.
    sat = Satrec.twoline2rv(*SETS['geo'], WGS72)
    st = station(48.1372, 11.5753, 0.520)
    t0, t1 = unix('2026-12-11T12:00:00'), unix('2026-12-14T12:00:00')
    elev = lambda t: look(sat, st, t)[0]
    samples = [(t, elev(t)) for t in range(int(t0), int(t1) + 1, 10)]
    lowest = min(e for _, e in samples)
    best = max(samples, key=lambda s: s[1])
    tca = maximum(elev, max(t0, best[0] - 10), min(t1, best[0] + 10))
    el, az = look(sat, st, tca)
    print('    geo: lowest %.4f, highest %.4f at %s, azimuths %.3f %.3f %.3f' % (
        lowest, el, iso(tca), look(sat, st, t0)[1], az, look(sat, st, t1)[1]))


always_above()
