// The station's page: three views over the station's own JSON API. Every text that comes
// from a beacon is set as text (textContent), never as markup.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const REFRESH_MS = 3000;
  const SLOW_REFRESH_MS = 15000;

  const page = {
    view: 'now',
    latest: null,
    latestShownAtMs: 0,
    passes: null,
    columns: null,
    history: { chart: null, chosen: new Set(['eps_battery_voltage']), window: null, busy: false },
    map: { leaflet: null, land: null, reports: null, bounds: null, fitted: false, busy: false },
  };

  async function getJson(url) {
    const response = await fetch(url, { cache: 'no-store' });
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
      body = null;
    }
    if (!response.ok) {
      throw new Error(body && body.error ? body.error : response.status + ' ' + response.statusText);
    }
    return body;
  }

  function say(text) {
    $('message').textContent = text || '';
  }

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  // "3 min 5 s", "2 h 4 min", "3 d 2 h".
  function durationText(seconds) {
    seconds = Math.max(0, Math.floor(seconds));
    if (seconds < 60) return seconds + ' s';
    const minutes = Math.floor(seconds / 60);
    if (minutes < 60) return minutes + ' min ' + (seconds % 60) + ' s';
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return hours + ' h ' + (minutes % 60) + ' min';
    return Math.floor(hours / 24) + ' d ' + (hours % 24) + ' h';
  }

  // "2 h 4 min 5 s": the countdown to a pass ticks every second.
  function countdownText(seconds) {
    seconds = Math.max(0, Math.floor(seconds));
    const days = Math.floor(seconds / 86400);
    const hours = Math.floor(seconds / 3600) % 24;
    const minutes = Math.floor(seconds / 60) % 60;
    return (days > 0 ? days + ' d ' : '') + (days > 0 || hours > 0 ? hours + ' h ' : '') +
      minutes + ' min ' + (seconds % 60) + ' s';
  }

  function isoText(ms) {
    return new Date(ms).toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
  }

  // ---- Views ----

  function showView(view) {
    page.view = view;
    for (const name of ['now', 'history', 'map']) {
      $('view-' + name).hidden = name !== view;
      $('tab-' + name).setAttribute('aria-pressed', String(name === view));
    }
    if (location.hash !== '#' + view) history.replaceState(null, '', '#' + view);
    refreshView(true);
  }

  function refreshView(now) {
    if (page.view === 'now') loadNow();
    if (page.view === 'history') loadHistory(now);
    if (page.view === 'map') loadMap(now);
  }

  // ---- Now ----

  function buildGroups(columns) {
    const groups = $('groups');
    groups.replaceChildren();
    const byGroup = new Map();
    columns.forEach((column, index) => {
      if (!byGroup.has(column.group)) byGroup.set(column.group, []);
      byGroup.get(column.group).push({ column, index });
    });
    for (const [name, members] of byGroup) {
      const box = element('section', 'group');
      box.append(element('h2', '', name));
      const grid = element('div', 'group-columns');
      for (let place = 1; place <= 3; ++place) {
        const stack = element('div', 'group-column');
        members
          .filter((m) => m.column.column === place)
          .sort((a, b) => a.column.row - b.column.row)
          .forEach(({ column }) => {
            const row = element('div', 'value-row');
            row.append(element('span', 'caption', column.caption));
            const value = element('span', 'value', '–');
            value.id = 'v-' + column.name;
            row.append(value);
            row.append(element('span', 'unit', column.unit));
            stack.append(row);
          });
        grid.append(stack);
      }
      box.append(grid);
      groups.append(box);
    }
  }

  function showLatest(latest) {
    if (!page.columns) {
      page.columns = latest.columns;
      buildGroups(latest.columns);
      buildHistoryChoices(latest.columns);
    }
    page.latest = latest;
    $('now-timestamp').textContent = latest.timestamp;
    $('now-position-time').textContent = latest.position_time;
    $('now-received').textContent = latest.received ? isoText(Date.parse(latest.received)) : '–';
    $('now-source').textContent = latest.source;
    latest.columns.forEach((column, index) => {
      const field = $('v-' + column.name);
      if (!field) return;
      field.textContent = latest.texts[index];
      field.dataset.value = latest.values[index] === null ? '' : String(latest.values[index]);
    });
    tickAge();
  }

  function tickAge() {
    const latest = page.latest;
    $('now-age').textContent =
      latest && latest.received ? durationText((Date.now() - Date.parse(latest.received)) / 1000) : '–';
  }

  function showStatus(status) {
    const link = status.link.state + ' · ' + status.link.address;
    $('st-link').textContent = link;
    const badge = $('link-badge');
    badge.textContent = status.link.state;
    badge.className = 'badge ' + status.link.state;
    $('st-archive').textContent = status.archive;
    $('st-sharing').textContent = status.servers.length === 0
      ? 'off'
      : status.servers
          .map((s) => s.name + ': ' + (s.waiting === null ? '?' : s.waiting) + ' waiting')
          .join(', ');
    $('st-received').textContent = String(status.beacons.received);
    $('st-archived').textContent = String(status.beacons.archived);
    $('st-forwarded').textContent = String(status.beacons.forwarded);
    $('st-ignored').textContent = String(status.beacons.other_frames_ignored);
    $('st-uptime').textContent = durationText(status.uptime_s);
  }

  async function loadNow() {
    try {
      showStatus(await getJson('/api/v1/status'));
      try {
        showLatest(await getJson('/api/v1/latest'));
        say('');
      } catch (e) {
        say('No beacon yet: ' + e.message);
      }
    } catch (e) {
      say('The station does not answer: ' + e.message);
    }
  }

  // ---- The next pass, when the station knows its orbit ----

  async function loadPasses() {
    const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
    try {
      // An empty past range: the Now view wants the next passes only.
      const reply = await getJson('/api/v1/passes?from=' + now + '&to=' + now);
      page.passes = reply;
      $('pass-elements').textContent = reply.satellite + ', ' + reply.elements_age_days + ' days old' +
        (reply.elements_old ? ' (old: times may be off by minutes)' : '');
      $('pass-card').hidden = false;
    } catch (e) {
      page.passes = null;
      $('pass-card').hidden = true;
    }
    tickPass();
  }

  // The first pass not yet over: its countdown to AOS, or the time to LOS while it is on.
  function tickPass() {
    const reply = page.passes;
    if (!reply) return;
    const nowMs = Date.now();
    const pass = reply.next.find((p) => Date.parse(p.los) > nowMs);
    if (!pass) {
      $('pass-aos').textContent = 'none in the next 7 days';
      for (const id of ['pass-countdown', 'pass-max', 'pass-los']) $(id).textContent = '–';
      return;
    }
    const aosMs = Date.parse(pass.aos);
    $('pass-aos').textContent = isoText(aosMs) + ' · azimuth ' + pass.aos_azimuth + '°';
    $('pass-countdown').textContent = aosMs > nowMs
      ? countdownText((aosMs - nowMs) / 1000)
      : 'now, LOS in ' + countdownText((Date.parse(pass.los) - nowMs) / 1000);
    $('pass-max').textContent = pass.max_elevation + '° at ' + isoText(Date.parse(pass.tca));
    $('pass-los').textContent = isoText(Date.parse(pass.los));
  }

  // ---- Ranges, as the History window offers them ----

  const DAY_S = 86400;

  function utcInputValue(seconds) {
    return new Date(seconds * 1000).toISOString().slice(0, 19);
  }

  // The query's from and to for a range choice; null when the From ... to inputs are unusable.
  function rangeQuery(prefix) {
    const choice = $(prefix + '-range').value;
    const nowS = Math.floor(Date.now() / 1000);
    const spans = { '24h': DAY_S, '7d': 7 * DAY_S, '30d': 30 * DAY_S };
    if (spans[choice]) return { from: nowS - spans[choice], to: nowS };
    if (choice === 'all') return {};
    const from = Date.parse($(prefix + '-from').value + 'Z');
    const to = Date.parse($(prefix + '-to').value + 'Z');
    if (Number.isNaN(from) || Number.isNaN(to)) return null;
    return { from: Math.floor(from / 1000), to: Math.floor(to / 1000) };
  }

  function rangeParameters(range) {
    const parameters = new URLSearchParams();
    if (range.from !== undefined) parameters.set('from', new Date(range.from * 1000).toISOString().slice(0, 19) + 'Z');
    if (range.to !== undefined) parameters.set('to', new Date(range.to * 1000).toISOString().slice(0, 19) + 'Z');
    return parameters;
  }

  function watchRange(prefix, reload) {
    const fromTo = () => $(prefix + '-range').value === 'fromto';
    $(prefix + '-range').addEventListener('change', () => {
      $(prefix + '-fromto').hidden = !fromTo();
      if (fromTo()) {
        const nowS = Math.floor(Date.now() / 1000);
        if (!$(prefix + '-from').value) $(prefix + '-from').value = utcInputValue(nowS - DAY_S);
        if (!$(prefix + '-to').value) $(prefix + '-to').value = utcInputValue(nowS);
      } else {
        reload();
      }
    });
    $(prefix + '-controls').addEventListener('submit', (event) => {
      event.preventDefault();
      reload();
    });
  }

  // ---- History ----

  function buildHistoryChoices(columns) {
    const choices = $('history-choices');
    choices.replaceChildren();
    let group = null;
    let box = null;
    for (const column of columns) {
      if (column.group !== group) {
        group = column.group;
        box = element('fieldset', 'choice-group');
        box.append(element('legend', '', group));
        choices.append(box);
      }
      const label = element('label', 'choice');
      const tick = element('input');
      tick.type = 'checkbox';
      tick.value = column.name;
      tick.checked = page.history.chosen.has(column.name);
      tick.addEventListener('change', () => {
        if (tick.checked) page.history.chosen.add(column.name);
        else page.history.chosen.delete(column.name);
        page.history.window = null;
        loadHistory(true);
      });
      label.append(tick, document.createTextNode(' ' + column.caption + (column.unit ? ' (' + column.unit + ')' : '')));
      box.append(label);
    }
  }

  // Dygraphs rows: [time, [min, middle, max], ...]. The line breaks where no beacon came for
  // 20 minutes and three columns, as between two passes, rather than joining them.
  function chartRows(reply) {
    const rows = [];
    const columnS = (reply.to_unix - reply.from_unix + 1) / reply.points;
    const gapS = Math.max(3 * columnS, 1200);
    let last = null;
    for (const row of reply.rows) {
      if (last !== null && row.time - last > gapS) {
        rows.push([new Date((last + columnS) * 1000)].concat(reply.columns.map(() => null)));
      }
      rows.push([new Date(row.time * 1000)].concat(reply.columns.map((_, i) => {
        const low = row.min[i];
        const high = row.max[i];
        return low === null || high === null ? null : [low, (low + high) / 2, high];
      })));
      last = row.time;
    }
    return rows;
  }

  async function loadHistory(now) {
    const state = page.history;
    if (state.busy || (!now && state.window)) return;
    if (!page.columns) {
      try {
        showLatest(await getJson('/api/v1/latest'));
      } catch (e) {
        $('history-status').textContent = 'No beacon yet: ' + e.message;
        return;
      }
    }
    const chosen = page.columns.map((c) => c.name).filter((name) => state.chosen.has(name));
    if (chosen.length === 0) {
      $('history-status').textContent = 'Tick values under Values to draw them.';
      return;
    }
    let range = state.window ? { from: state.window[0], to: state.window[1] } : rangeQuery('history');
    if (!range) {
      $('history-status').textContent = 'Give both ends of the range.';
      return;
    }
    const parameters = rangeParameters(range);
    parameters.set('columns', chosen.join(','));
    const width = $('chart').clientWidth || 800;
    parameters.set('points', String(Math.max(50, Math.min(2000, Math.round(width)))));
    state.busy = true;
    try {
      const reply = await getJson('/api/v1/history?' + parameters.toString());
      drawHistory(reply);
      $('history-status').textContent = reply.from === null
        ? 'The archive holds no beacon with a time yet.'
        : reply.beacons + ' beacons from ' + reply.from.replace('T', ' ').replace('Z', '') +
          ' to ' + reply.to.replace('T', ' ').replace('Z', '') + ' UTC';
    } catch (e) {
      $('history-status').textContent = 'The history cannot be read: ' + e.message;
    } finally {
      state.busy = false;
    }
  }

  function drawHistory(reply) {
    const state = page.history;
    const labels = ['Time'].concat(reply.columns.map((c) => c.caption + (c.unit ? ' (' + c.unit + ')' : '') +
      (reply.columns.filter((d) => d.caption === c.caption).length > 1 ? ' ' + c.group : '')));
    const rows = chartRows(reply);
    const file = rows.length > 0 ? rows : [[new Date((reply.from_unix || 0) * 1000)].concat(reply.columns.map(() => null))];
    const options = {
      file,
      labels,
      customBars: true,
      labelsUTC: true,
      connectSeparatedPoints: false,
      legend: 'never',
      highlightCallback: (event, xMs, points) => showReading(reply, xMs, points),
      unhighlightCallback: () => showLegend(reply),
      animatedZooms: false,
      axes: { x: { pixelsPerLabel: 70 } },
      dateWindow: state.window ? [state.window[0] * 1000, state.window[1] * 1000] : null,
      zoomCallback: (minMs, maxMs) => {
        const whole = reply.from_unix !== undefined && !state.window &&
          Math.abs(minMs / 1000 - reply.from_unix) < 1 && Math.abs(maxMs / 1000 - reply.to_unix) < 1;
        state.window = whole ? null : [Math.floor(minMs / 1000), Math.ceil(maxMs / 1000)];
        loadHistory(true);
      },
    };
    if (!state.chart) {
      // Dygraphs' own legend writes markup with style attributes, which the page's policy
      // refuses; the page keeps a legend of its own above the chart.
      Dygraph.PLUGINS = Dygraph.PLUGINS.filter((plugin) => plugin !== Dygraph.Plugins.Legend);
      state.chart = new Dygraph($('chart'), file, options);
      showLegend(reply);
      window.kestrinChart = state.chart;  // for the browser tests
      $('chart').addEventListener('dblclick', () => {
        state.window = null;
        loadHistory(true);
      });
    } else {
      state.chart.updateOptions(options);
      showLegend(reply);
    }
  }

  // The chosen values with their colours, or the one under the pointer: as text, never markup.
  function showLegend(reply) {
    const legend = $('chart-legend');
    legend.replaceChildren();
    const colours = page.history.chart ? page.history.chart.getColors() : [];
    reply.columns.forEach((column, i) => {
      const item = element('span', 'legend-item');
      const swatch = element('span', 'swatch');
      if (colours[i]) swatch.style.backgroundColor = colours[i];
      item.append(swatch, document.createTextNode(column.caption + (column.unit ? ' (' + column.unit + ')' : '')));
      legend.append(item);
    });
  }

  function showReading(reply, xMs, points) {
    const chart = page.history.chart;
    const parts = [new Date(xMs).toISOString().slice(0, 19).replace('T', ' ') + ' UTC'];
    for (const point of points) {
      const column = chart.getLabels().indexOf(point.name);
      const bars = column > 0 ? chart.getValue(point.idx, column) : null;
      if (!Array.isArray(bars)) continue;
      const unit = reply.columns[column - 1].unit;
      parts.push(reply.columns[column - 1].caption + ' ' + bars[0] + ' … ' + bars[2] + (unit ? ' ' + unit : ''));
    }
    $('chart-legend').textContent = parts.join(' · ');
  }

  // ---- Map ----

  function rgb(text) {
    return [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
  }

  // As the map window colours a report: linear in each channel between the scale's stops.
  function altitudeColour(reply, altitudeFt) {
    const stops = reply.altitude_scale;
    if (altitudeFt === null || Number.isNaN(altitudeFt)) return reply.unknown_altitude_colour;
    if (altitudeFt <= stops[0].altitude_ft) return stops[0].colour;
    for (let i = 1; i < stops.length; ++i) {
      if (altitudeFt <= stops[i].altitude_ft) {
        const share = (altitudeFt - stops[i - 1].altitude_ft) / (stops[i].altitude_ft - stops[i - 1].altitude_ft);
        const low = rgb(stops[i - 1].colour);
        const high = rgb(stops[i].colour);
        return 'rgb(' + low.map((l, c) => Math.round(l + (high[c] - l) * share)).join(',') + ')';
      }
    }
    return stops[stops.length - 1].colour;
  }

  function buildLegend(reply) {
    const legend = $('map-legend');
    if (legend.childElementCount > 0) return;
    for (const stop of reply.altitude_scale) {
      const item = element('span', 'legend-item');
      const swatch = element('span', 'swatch');
      swatch.style.backgroundColor = stop.colour;
      item.append(swatch, document.createTextNode(stop.altitude_ft.toLocaleString('en') + ' ft'));
      legend.append(item);
    }
  }

  function readoutText(properties) {
    const parts = [properties.address];
    if (properties.registration) parts.push(properties.registration);
    if (properties.type) parts.push(properties.type);
    parts.push(properties.altitude_ft === null ? 'altitude unknown' : properties.altitude_ft + ' ft');
    parts.push(properties.time);
    return parts.join(' · ');
  }

  function initMap() {
    const state = page.map;
    state.leaflet = L.map('map', { worldCopyJump: true, minZoom: 1, maxZoom: 12, zoomSnap: 0.5 });
    state.leaflet.attributionControl.setPrefix(false);
    state.leaflet.attributionControl.addAttribution('Natural Earth');
    state.leaflet.setView([30, 0], 2);
    window.kestrinMap = state.leaflet;  // for the browser tests
    // The station decodes the world map once and gives its land as GeoJSON.
    getJson('/map/land.geojson')
      .then((land) => {
        state.land = L.geoJSON(land, {
          interactive: false,
          style: { color: 'rgb(190,180,162)', weight: 0.8, fillColor: 'rgb(238,235,226)', fillOpacity: 1 },
        }).addTo(state.leaflet);
        state.land.bringToBack();
      })
      .catch((e) => say('The map of land and sea cannot be read: ' + e.message));
  }

  async function loadMap(now) {
    const state = page.map;
    if (!state.leaflet) initMap();
    state.leaflet.invalidateSize();
    if (state.busy) return;
    const range = rangeQuery('map');
    if (!range) {
      $('map-status').textContent = 'Give both ends of the range.';
      return;
    }
    state.busy = true;
    try {
      const reply = await getJson('/api/v1/reports?' + rangeParameters(range).toString());
      drawReports(reply, now);
    } catch (e) {
      $('map-status').textContent = 'The reports cannot be read: ' + e.message;
    } finally {
      state.busy = false;
    }
  }

  function drawReports(reply, now) {
    const state = page.map;
    buildLegend(reply);
    if (state.reports) state.reports.remove();
    state.reports = L.layerGroup().addTo(state.leaflet);
    const tracks = reply.features.filter((f) => f.geometry.type === 'LineString');
    const dots = reply.features.filter((f) => f.geometry.type === 'Point');
    for (const track of tracks) {
      L.polyline(track.geometry.coordinates.map(([lon, lat]) => [lat, lon]), {
        color: '#555', weight: 1.5, opacity: 0.6, interactive: false,
      }).addTo(state.reports);
    }
    const bounds = [];
    dots.forEach((feature, index) => {
      const [lon, lat] = feature.geometry.coordinates;
      const dot = L.circleMarker([lat, lon], {
        radius: 5, color: '#1e1e1e', weight: 1, fillColor: altitudeColour(reply, feature.properties.altitude_ft),
        fillOpacity: 0.95, className: 'report-dot',
      }).addTo(state.reports);
      dot.getElement().setAttribute('data-report', String(index));
      const show = () => { $('map-readout').textContent = readoutText(feature.properties); };
      dot.on('mouseover', show);
      dot.on('click', show);
      bounds.push([lat, lon]);
    });
    state.bounds = bounds;
    if (bounds.length > 0 && (!state.fitted || now)) {
      state.leaflet.fitBounds(bounds, { padding: [20, 20], maxZoom: 8, animate: false });
      state.fitted = true;
    }
    $('map-status').textContent = dots.length + ' reports with a position, ' + tracks.length + ' tracks';
  }

  // ---- Start ----

  function start() {
    for (const name of ['now', 'history', 'map']) {
      $('tab-' + name).addEventListener('click', () => showView(name));
    }
    watchRange('history', () => { page.history.window = null; loadHistory(true); });
    watchRange('map', () => loadMap(true));
    window.addEventListener('resize', () => {
      const state = page.map;
      if (page.view !== 'map' || !state.leaflet) return;
      state.leaflet.invalidateSize();
      if (state.bounds && state.bounds.length > 0) {
        state.leaflet.fitBounds(state.bounds, { padding: [20, 20], maxZoom: 8, animate: false });
      }
    });
    const fromHash = location.hash.slice(1);
    showView(['now', 'history', 'map'].includes(fromHash) ? fromHash : 'now');
    loadPasses();
    setInterval(tickAge, 1000);
    setInterval(tickPass, 1000);
    setInterval(loadPasses, 10 * 60 * 1000);
    setInterval(() => { if (page.view === 'now') loadNow(); }, REFRESH_MS);
    setInterval(() => { if (page.view !== 'now') refreshView(false); }, SLOW_REFRESH_MS);
  }

  document.addEventListener('DOMContentLoaded', start);
})();
