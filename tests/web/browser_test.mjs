// Drives Debian's chromium through the station's page:
//   node browser_test.mjs BASE_URL SCREENSHOT_DIR NPM_DIR
// Fails (exit 1) at the first check that does not hold; every check says what it shows.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [base, shots, npmDir] = process.argv.slice(2);
const puppeteer = createRequire(join(npmDir, 'package.json'))('puppeteer-core');

const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  console.log((condition ? 'ok    ' : 'FAIL  ') + what);
}

async function api(path) {
  const response = await fetch(base + path);
  return response.json();
}

const profile = mkdtempSync(join(tmpdir(), 'kestrin-chromium-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run', '--disable-sync',
    '--user-data-dir=' + profile,
  ],
});

const consoleErrors = [];
const foreignRequests = [];
const dialogs = [];
try {
  const page = await browser.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text() + ' (' + message.location().url + ')');
  });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(base + '/') && !url.startsWith('data:')) foreignRequests.push(url);
  });
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });

  // ---- Now ----
  await page.setViewport({ width: 1366, height: 768 });
  const started = Date.now();
  await page.goto(base + '/#now', { waitUntil: 'load' });
  const paint = await page.evaluate(() => {
    const entry = performance.getEntriesByName('first-contentful-paint')[0];
    return entry ? entry.startTime : null;
  });
  console.log('first contentful paint ' + paint + ' ms (page load ' + (Date.now() - started) + ' ms)');
  await page.waitForFunction(() => {
    const field = document.getElementById('v-eps_battery_voltage');
    return field && field.textContent !== '–';
  });
  const latest = await api('/api/v1/latest');
  const shown = await page.evaluate((names) => names.map((name) => {
    const field = document.getElementById('v-' + name);
    const row = field && field.parentElement;
    return field ? { text: field.textContent, unit: row.querySelector('.unit').textContent,
      caption: row.querySelector('.caption').textContent,
      group: row.closest('.group').querySelector('h2').textContent } : null;
  }), latest.columns.map((c) => c.name));
  let same = shown.length === 52;
  latest.columns.forEach((column, i) => {
    const field = shown[i];
    const value = latest.values[i];
    const fits = field !== null && field.text === latest.texts[i] && field.unit === column.unit &&
      field.caption === column.caption && field.group === column.group &&
      (value === null ? ['NaN', 'Inf', '-Inf'].includes(field.text)
        : column.name === 'adsb_icao' ? parseInt(field.text, 16) === value
          : Math.abs(Number(field.text) - value) <= 1e-12 * Math.max(1, Math.abs(value)));
    if (!fits) console.log('  value ' + column.name + ': page ' + JSON.stringify(field) + ', api ' + value);
    same = same && fits;
  });
  check(same, 'Now shows the 52 values of /api/v1/latest, each in its group with caption and unit');
  check(latest.timestamp === '<script>alert(1)</script>', 'the fixture\'s newest beacon has the hostile Timestamp');
  const hostile = await page.evaluate(() => ({
    timestamp: document.getElementById('now-timestamp').textContent,
    positionTime: document.getElementById('now-position-time').textContent,
    source: document.getElementById('now-source').textContent,
    scripts: document.querySelectorAll('script').length,
    images: document.querySelectorAll('img').length,
    bold: document.querySelectorAll('main b').length,
  }));
  check(hostile.timestamp === '<script>alert(1)</script>', 'the hostile Timestamp shows as those characters');
  check(hostile.positionTime === '<img src=x onerror=alert(2)>' && hostile.source === '<b>hostile</b>.txt',
    'the position time and source show as text too');
  check(hostile.scripts === 3 && hostile.images === 0 && hostile.bold === 0,
    'no script, image or other element came from a beacon\'s text');
  const status = await api('/api/v1/status');
  const counts = await page.evaluate(() => ({
    link: document.getElementById('st-link').textContent,
    received: document.getElementById('st-received').textContent,
  }));
  check(counts.link === status.link.state + ' · ' + status.link.address && counts.received === String(status.beacons.received),
    'the station card shows the link and counts of /api/v1/status');
  const age1 = await page.$eval('#now-age', (e) => e.textContent);
  await page.waitForFunction((before) => document.getElementById('now-age').textContent !== before, {}, age1);
  check(true, 'the age ticks (' + age1 + ' became ' + await page.$eval('#now-age', (e) => e.textContent) + ')');
  // The next pass, as /api/v1/passes gives it, with its countdown ticking.
  const passes = await api('/api/v1/passes');
  await page.waitForFunction(() => !document.getElementById('pass-card').hidden);
  const nextPass = passes.next.find((p) => Date.parse(p.los) > Date.now());
  const aosText = new Date(Date.parse(nextPass.aos)).toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
  const shownAos = await page.$eval('#pass-aos', (e) => e.textContent);
  check(shownAos.startsWith(aosText), 'Now shows the next pass of /api/v1/passes (' + shownAos + ', expected ' + aosText + ')');
  const countdown = await page.$eval('#pass-countdown', (e) => e.textContent);
  await page.waitForFunction((before) => document.getElementById('pass-countdown').textContent !== before, {}, countdown);
  check(true, 'the countdown to the next pass ticks (' + countdown + ' became ' +
    await page.$eval('#pass-countdown', (e) => e.textContent) + ')');
  await page.screenshot({ path: join(shots, 'now-1366x768.png') });
  await page.setViewport({ width: 360, height: 740 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
  check(overflow <= 360, 'Now fits a 360 px screen without sideways scrolling (' + overflow + ' px)');
  await page.screenshot({ path: join(shots, 'now-360x740.png') });

  // ---- History ----
  await page.setViewport({ width: 1366, height: 768 });
  await page.click('#tab-history');
  await page.waitForFunction(() => /beacons from/.test(document.getElementById('history-status').textContent));
  const drawn = await page.evaluate(() => {
    const canvas = [...document.querySelectorAll('#chart canvas')][0];
    const { width, height } = canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const colour = window.kestrinChart.getColors()[0].match(/\d+/g).map(Number);
    let line = 0;
    let band = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const alpha = pixels[i + 3];
      if (alpha === 0) continue;
      const near = Math.abs(pixels[i] - colour[0]) + Math.abs(pixels[i + 1] - colour[1]) + Math.abs(pixels[i + 2] - colour[2]) < 40;
      if (near && alpha > 200) line++;
      if (near && alpha > 10 && alpha < 100) band++;
    }
    return { line, band, rows: window.kestrinChart.numRows(), labels: window.kestrinChart.getLabels() };
  });
  check(drawn.labels[1] === 'Battery Voltage (V)', 'History draws the chosen value: ' + drawn.labels[1]);
  check(drawn.rows > 100, 'History has a point per column with beacons (' + drawn.rows + ' rows)');
  check(drawn.line > 200, 'the value\'s line is drawn (' + drawn.line + ' pixels)');
  check(drawn.band > 1000, 'its minimum-to-maximum band is drawn (' + drawn.band + ' pixels)');
  await page.screenshot({ path: join(shots, 'history-1366x768.png') });
  await page.setViewport({ width: 360, height: 740 });
  await page.screenshot({ path: join(shots, 'history-360x740.png') });
  // A second value, ticked in the list, joins the first.
  await page.click('#history-values summary');
  await page.click('#history-choices input[value="eps_sun_curr"]');
  await page.waitForFunction(() => window.kestrinChart.getLabels().length === 3);
  const labels = await page.evaluate(() => window.kestrinChart.getLabels());
  check(labels[2] === 'Sun Curr (mA)', 'a value ticked in the list is drawn beside the first: ' + labels[2]);
  await page.screenshot({ path: join(shots, 'history-values-360x740.png'), fullPage: true });

  // ---- Map ----
  await page.setViewport({ width: 1366, height: 768 });
  await page.click('#tab-map');
  const reports = await api('/api/v1/reports');
  const points = reports.features.filter((f) => f.geometry.type === 'Point');
  await page.waitForFunction((n) => document.querySelectorAll('.report-dot').length === n, {}, points.length);
  await page.waitForFunction(() => document.querySelectorAll('.leaflet-overlay-pane path').length > 5);
  const places = await page.evaluate(() => {
    const map = window.kestrinMap;
    const box = document.getElementById('map').getBoundingClientRect();
    return {
      zoom: map.getZoom(),
      dots: [...document.querySelectorAll('.report-dot')].map((dot) => {
        const rect = dot.getBoundingClientRect();
        return { x: rect.left + rect.width / 2 - box.left, y: rect.top + rect.height / 2 - box.top,
          fill: dot.getAttribute('fill') };
      }),
    };
  });
  check(places.dots.length === 5 && points.length === 5, 'the map shows a dot for each of the 5 reports');
  // The land comes from the station as GeoJSON, one shape of many rings.
  const land = await page.$$eval('.leaflet-overlay-pane path', (paths) => paths
    .filter((p) => p.getAttribute('fill') === 'rgb(238,235,226)')
    .map((p) => (p.getAttribute('d') || '').split('M').length - 1));
  check(land.length === 1 && land[0] > 50, 'the map shows the land the station decoded (rings: ' + land.join(',') + ')');
  // Web Mercator at the map's zoom, worked out here: the dots' distances must match.
  const mercator = ([lon, lat]) => {
    const size = 256 * 2 ** places.zoom;
    const sin = Math.sin((lat * Math.PI) / 180);
    return [((lon + 180) / 360) * size, (0.5 - Math.log((1 + sin) / (1 - sin)) / (4 * Math.PI)) * size];
  };
  const byX = (a, b) => a[0] - b[0];
  const expected = points.map((p) => mercator(p.geometry.coordinates));
  const origin = expected[0];
  const shiftX = places.dots[0].x - origin[0];
  const shiftY = places.dots[0].y - origin[1];
  const wanted = expected.map(([x, y]) => [x + shiftX, y + shiftY]).sort(byX);
  const got = places.dots.map((d) => [d.x, d.y]).sort(byX);
  const worst = Math.max(...wanted.map((w, i) => Math.hypot(w[0] - got[i][0], w[1] - got[i][1])));
  check(worst < 1.5, 'each dot sits where its position is (largest miss ' + worst.toFixed(2) + ' px)');
  const ground = points.findIndex((p) => p.properties.altitude_ft === 0);
  const groundDot = await page.$(`.report-dot[data-report="${ground}"]`);
  check((await groundDot.evaluate((d) => d.getAttribute('fill'))) === '#d64024',
    'a report on the ground is red, as in the map window');
  await groundDot.hover();
  const readout = await page.$eval('#map-readout', (e) => e.textContent);
  check(readout.startsWith(points[ground].properties.address + ' ') && readout.includes('0 ft'),
    'pointing at a dot reads out its aircraft: ' + readout);
  await page.screenshot({ path: join(shots, 'map-1366x768.png') });
  await page.setViewport({ width: 360, height: 740 });
  await page.evaluate(() => new Promise((resolve) => {
    window.kestrinMap.invalidateSize();
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  }));
  await page.screenshot({ path: join(shots, 'map-360x740.png') });

  check(consoleErrors.length === 0, 'no console error' + (consoleErrors.length ? ': ' + consoleErrors.join(' | ') : ''));
  check(foreignRequests.length === 0, 'no request to another host' + (foreignRequests.length ? ': ' + foreignRequests.join(' ') : ''));
  check(dialogs.length === 0, 'no script of a beacon ran (no dialog)');
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.error(failures.length + ' checks failed');
  process.exit(1);
}
