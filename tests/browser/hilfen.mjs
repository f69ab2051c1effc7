// Helpers of the browser tests alone: hold loopback ports, open headless
// Chromium, watch and read the page. Starting the program, its API, sockets,
// time limits and waiting come from the helpers both node suites share.
//
// Every program and browser context a test opens is registered with the
// test's `after` hook, so it is ended even when the test fails or times out.

import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { PROGRAMM, frist, lausche, schliesse, starteProgramm, verbinde } from '../gemeinsam/programm.mjs';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
// Where the screenshots go: a folder given from outside, else the program's
// own build folder.
export const BILDER = process.env.LAGOMAT_BILDER || path.dirname(PROGRAMM);

// Without network the browser's own background traffic only produces
// failing connection attempts; these flags keep it quiet.
const BROWSER_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// axe-core's source from the suite's own node_modules (a pinned development
// dependency): injected into the page under test, nothing is downloaded.
const AXE = createRequire(import.meta.url)('axe-core').source;

// The app window's outer size, frame and title bar included, as the launcher
// passes it to the browser (--window-size); read from the launcher's source,
// so that the sizes here follow it.
const fensterKopf = readFileSync(new URL('../../src/steuerung/fenster.hpp', import.meta.url), 'utf8');
const fensterMass = (name) => Number(new RegExp(`constexpr int ${name} = (\\d+);`).exec(fensterKopf)[1]);
export const AUSSEN = { width: fensterMass('FensterBreite'), height: fensterMass('FensterHoehe') };
// The page's room in that window: on Windows at 100 % the frame and title bar
// take 16 × 39 px; on Wayland Chromium draws its own, with shadow, and takes
// 32 × 64 px (measured under Weston).
export const FENSTER = { width: AUSSEN.width - 16, height: AUSSEN.height - 39 };
export const WAYLAND = { width: AUSSEN.width - 32, height: AUSSEN.height - 64 };

export const KEIN_VERSUCH = 'Noch kein Versuch von Minecraft angekommen – Adresse localhost prüfen.';
export const ROT = 'rgb(221, 51, 51)';

export {
  PROGRAMM, api, frist, freierPort, lausche, pause, schliesse, startKoerper, starteProgramm, verbinde, warteBis,
} from '../gemeinsam/programm.mjs';

// Holds a TCP port on 127.0.0.1 (0: any free one) until `schliesse`.
export async function belegePort(t, port = 0) {
  const server = await lausche(net.createServer((s) => s.destroy()), port);
  const frei = () => schliesse(server);
  t.after(frei);
  return { port: server.address().port, server, schliesse: frei };
}

// One headless Chromium for the whole file (its start is the slow part);
// each test gets a context of its own, closed after the test.
let geteilterBrowser = null;

export async function schliesseBrowser() {
  const b = geteilterBrowser;
  geteilterBrowser = null;
  if (b) await frist((await b).close(), 10_000, 'Browser schliessen').catch(() => {});
}

// A fresh browser context with one page of the app window's size.
export async function oeffneBrowser(t, { zwischenablage = false } = {}) {
  geteilterBrowser ??= chromium.launch({ executablePath: CHROMIUM, args: BROWSER_ARGS, timeout: 20_000 });
  const browser = await geteilterBrowser;
  const kontext = await browser.newContext({ viewport: { ...FENSTER } });
  t.after(() => frist(kontext.close(), 10_000, 'Browserkontext schliessen').catch(() => {}));
  if (zwischenablage) await kontext.grantPermissions(['clipboard-read', 'clipboard-write']);
  kontext.setDefaultTimeout(10_000);
  const seite = await kontext.newPage();
  return { browser, kontext, seite };
}

// The app window as the launcher opens it, in a browser with a window of its
// own on the X display of `env` (DISPLAY, X11 even in a Wayland session): `--app` with the launcher's size at
// the display's top left corner, and a fresh profile. `dunkel` puts the
// browser, and so the system colour scheme the page sees, in dark mode.
// Gives the context, the app window's page and `schliesse`, which closes the
// browser and removes the profile; the caller calls it, before it ends the
// display.
export async function oeffneAppFenster(url, { env, dunkel = false }) {
  const profil = await mkdtemp(path.join(os.tmpdir(), 'lagomat-profil-'));
  const kontext = await chromium.launchPersistentContext(profil, {
    // No emulated scheme: the page sees the browser's own.
    executablePath: CHROMIUM, headless: false, viewport: null, colorScheme: null, env, timeout: 20_000,
    // --test-type keeps the warning about --no-sandbox off the window.
    args: [...BROWSER_ARGS, '--test-type', '--lang=de', '--ozone-platform=x11', `--app=${url}`,
      `--window-size=${AUSSEN.width},${AUSSEN.height}`, '--window-position=0,0', ...(dunkel ? ['--force-dark-mode'] : [])],
  });
  const schliesse = async () => {
    await frist(kontext.close(), 10_000, 'App-Fenster schliessen').catch(() => {});
    await rm(profil, { recursive: true, force: true });
  };
  kontext.setDefaultTimeout(10_000);
  const seite = kontext.pages()[0] ?? await kontext.waitForEvent('page');
  return { kontext, seite, schliesse };
}

// Program and page: the page opened and filled from its first status document;
// `heim` is the program's home folder (default: none that exists).
export async function aufbau(t, optionen = {}) {
  const programm = await starteProgramm(t, { heim: optionen.heim });
  const { browser, kontext, seite } = await oeffneBrowser(t, optionen);
  if (optionen.vorher) await optionen.vorher(programm, seite);
  await seite.goto(programm.url);
  await warteAufFuellung(seite);
  return { programm, browser, kontext, seite };
}

// Waits until the page has filled its fields from a first status document.
export const warteAufFuellung = (seite) =>
  seite.waitForFunction(() => document.getElementById('server').value !== '');

// The path a browser request went to.
export const pfadVon = (anfrage) => new URL(anfrage.url()).pathname;

// Returns once the page's status poll has been answered; the next one is
// about a second away.
export const nachAbfrage = (seite) => seite.waitForResponse((r) => pfadVon(r) === '/status', { timeout: 5000 });

// Collects the requests that the page sends to one API path.
export function sammle(seite, pfad) {
  const liste = [];
  seite.on('request', (r) => {
    if (pfadVon(r) === pfad) liste.push({ methode: r.method(), daten: r.postData() });
  });
  return liste;
}

// Clicks `knopf` and gives the request that the click sends to `pfad`, once
// its answer has arrived.
export async function klickeUndWarte(seite, knopf, pfad) {
  const [anfrage] = await Promise.all([
    seite.waitForRequest((r) => pfadVon(r) === pfad),
    seite.click(knopf),
  ]);
  const antwort = await anfrage.response();
  if (antwort) await antwort.finished();
  return anfrage;
}

export const text = (seite, auswahl) => seite.locator(auswahl).textContent();
export const stil = (seite, auswahl, eigenschaft) => seite.locator(auswahl).evaluate(
  (el, e) => getComputedStyle(el).getPropertyValue(e), eigenschaft);
export const istSichtbar = (seite, auswahl) => seite.locator(auswahl).isVisible();
export const hatKlasse = (seite, auswahl, klasse) => seite.locator(auswahl).evaluate(
  (el, k) => el.classList.contains(k), klasse);

// Waits until the page shows `erwartet` in `auswahl`.
export async function warteAufText(seite, auswahl, erwartet, ms = 10_000) {
  await seite.waitForFunction(
    ([a, e]) => document.querySelector(a)?.textContent === e, [auswahl, erwartet], { timeout: ms },
  ).catch(async () => {
    throw new Error(`${auswahl}: erwartet "${erwartet}", steht "${await text(seite, auswahl).catch(() => '?')}"`);
  });
}

// Runs axe-core over the whole page as it stands; gives its violations.
export async function axeVerstoesse(seite) {
  if (!await seite.evaluate(() => 'axe' in window)) await seite.addScriptTag({ content: AXE });
  const { violations } = await seite.evaluate(() => axe.run(document, { resultTypes: ['violations'] }));
  return violations;
}

// The page's accessibility tree as the browser itself computes it.
export async function axBaum(seite) {
  const cdp = await seite.context().newCDPSession(seite);
  try {
    return (await cdp.send('Accessibility.getFullAXTree')).nodes;
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// A stand-in Minecraft server on 127.0.0.1 that sends back whatever it gets;
// closed after the test.
export async function echoServer(t) {
  const server = await lausche(net.createServer((s) => {
    s.on('error', () => {});
    s.pipe(s);
  }));
  t.after(() => schliesse(server));
  return server.address().port;
}

// A game's traffic through the relay at 127.0.0.1:`lokal`: first a small frame
// that is no handshake (length 2, packet 0x01, one byte), which the relay
// passes on as read, then 8 bytes every 100 ms (at most 600 times) until the
// test ends; an echo server sends them back, so both directions carry chunks.
export async function verkehr(t, lokal) {
  const s = await verbinde(lokal);
  s.on('error', () => {});
  s.resume();
  s.write(Buffer.from([2, 1, 0]));
  let n = 0;
  const takt = setInterval(() => {
    if (++n > 600 || s.destroyed) clearInterval(takt);
    else s.write(Buffer.alloc(8, n));
  }, 100);
  const ende = () => { clearInterval(takt); s.destroy(); };
  t.after(ende);
  return { socket: s, ende };
}
