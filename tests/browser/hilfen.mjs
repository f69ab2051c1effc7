// Helpers for the browser tests: start the built program, talk to its API
// from outside the page, hold loopback ports, open headless Chromium.
//
// Every program and browser context a test opens is registered with the
// test's `after` hook, so it is ended even when the test fails or times out.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const hier = path.dirname(fileURLToPath(import.meta.url));

export const PROGRAMM = process.env.LAGOMAT_PROGRAMM
  || path.resolve(hier, '..', '..', 'build', 'lagomat');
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

export const KEIN_VERSUCH = 'Noch kein Versuch von Minecraft angekommen – Adresse localhost prüfen.';
export const ROT = 'rgb(221, 51, 51)';

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Rejects with `was` when `promise` has not settled within `ms`.
export function frist(promise, ms, was) {
  let timer;
  const ablauf = new Promise((_, nein) => {
    timer = setTimeout(() => nein(new Error(`${was}: nicht innerhalb von ${ms} ms`)), ms);
  });
  return Promise.race([promise, ablauf]).finally(() => clearTimeout(timer));
}

// Programs still running when the test process ends are killed here too.
const laufende = new Set();
process.on('exit', () => {
  for (const kind of laufende) {
    try { kind.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

// Starts `lagomat -keinfenster -ui 0` with a fresh configuration folder and
// waits for its "Oberflaeche:" line. `ende` resolves with { code, signal }
// once the process has ended.
export async function starteProgramm(t) {
  const konfig = await mkdtemp(path.join(os.tmpdir(), 'lagomat-browser-'));
  const kind = spawn(PROGRAMM, ['-keinfenster', '-ui', '0'], {
    env: { ...process.env, XDG_CONFIG_HOME: konfig },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  laufende.add(kind);
  const ende = new Promise((ja) => {
    kind.on('exit', (code, signal) => { laufende.delete(kind); ja({ code, signal }); });
  });
  kind.stderr.resume();
  const programm = {
    kind,
    ende,
    konfig,
    url: null,
    laeuftNoch: () => kind.exitCode === null && kind.signalCode === null,
    async beende() {
      if (programm.laeuftNoch()) kind.kill('SIGKILL');
      await frist(ende, 5000, 'Programm beenden').catch(() => {});
      await rm(konfig, { recursive: true, force: true });
    },
  };
  t.after(() => programm.beende());

  let ausgabe = '';
  const zeile = new Promise((ja, nein) => {
    kind.stdout.setEncoding('utf8');
    kind.stdout.on('data', (stueck) => {
      ausgabe += stueck;
      const m = /^Oberflaeche: (http:\/\/127\.0\.0\.1:\d+\/)\n/.exec(ausgabe);
      if (m) ja(m[1]);
    });
    kind.on('error', nein);
    ende.then(({ code }) => nein(new Error(`Programm endete vorzeitig (${code}): ${ausgabe}`)));
  });
  programm.url = await frist(zeile, 10_000, 'Zeile "Oberflaeche:"');
  return programm;
}

// One request to the control API from outside the page, as a command-line
// client would send it: right host, no Origin. Answers { status, json }.
// Mind that every answer with the status document keeps the program alive.
export function api(programm, pfad, koerper) {
  const ziel = new URL(pfad, programm.url);
  const daten = koerper === undefined ? null : JSON.stringify(koerper);
  return frist(new Promise((ja, nein) => {
    const anfrage = http.request(ziel, { method: daten === null ? 'GET' : 'POST' }, (antwort) => {
      let text = '';
      antwort.setEncoding('utf8');
      antwort.on('data', (s) => { text += s; });
      antwort.on('end', () => {
        try { ja({ status: antwort.statusCode, json: text ? JSON.parse(text) : null }); } catch (e) { nein(e); }
      });
    });
    anfrage.on('error', nein);
    anfrage.end(daten ?? undefined);
  }), 10_000, `API ${pfad}`);
}

// Holds a TCP port on 127.0.0.1 (0: any free one) until `schliesse`.
export async function belegePort(t, port = 0) {
  const server = net.createServer((s) => s.destroy());
  await new Promise((ja, nein) => {
    server.once('error', nein);
    server.listen(port, '127.0.0.1', ja);
  });
  const schliesse = () => new Promise((ja) => server.close(() => ja()));
  t.after(schliesse);
  return { port: server.address().port, server, schliesse };
}

// A port on 127.0.0.1 that was free a moment ago.
export async function freierPort() {
  const server = net.createServer();
  await new Promise((ja, nein) => {
    server.once('error', nein);
    server.listen(0, '127.0.0.1', ja);
  });
  const { port } = server.address();
  await new Promise((ja) => server.close(() => ja()));
  return port;
}

// One headless Chromium for the whole file (its start is the slow part);
// each test gets a context of its own, closed after the test.
let geteilterBrowser = null;

export async function schliesseBrowser() {
  const b = geteilterBrowser;
  geteilterBrowser = null;
  if (b) await frist((await b).close(), 10_000, 'Browser schliessen').catch(() => {});
}

// A fresh browser context with one page of 460 × 640, the app window's size.
export async function oeffneBrowser(t, { zwischenablage = false } = {}) {
  geteilterBrowser ??= chromium.launch({ executablePath: CHROMIUM, args: BROWSER_ARGS, timeout: 20_000 });
  const browser = await geteilterBrowser;
  const kontext = await browser.newContext({ viewport: { width: 460, height: 640 } });
  t.after(() => frist(kontext.close(), 10_000, 'Browserkontext schliessen').catch(() => {}));
  if (zwischenablage) await kontext.grantPermissions(['clipboard-read', 'clipboard-write']);
  kontext.setDefaultTimeout(10_000);
  const seite = await kontext.newPage();
  return { browser, kontext, seite };
}

// Program and page: the page opened and filled from its first status document.
export async function aufbau(t, optionen = {}) {
  const programm = await starteProgramm(t);
  const { browser, kontext, seite } = await oeffneBrowser(t, optionen);
  if (optionen.vorher) await optionen.vorher(programm, seite);
  await seite.goto(programm.url);
  await seite.waitForFunction(() => document.getElementById('server').value !== '');
  return { programm, browser, kontext, seite };
}

// Collects the requests that the page sends to one API path.
export function sammle(seite, pfad) {
  const liste = [];
  seite.on('request', (r) => {
    if (new URL(r.url()).pathname === pfad) liste.push({ methode: r.method(), daten: r.postData() });
  });
  return liste;
}

// Clicks `knopf` and gives the request that the click sends to `pfad`, once
// its answer has arrived.
export async function klickeUndWarte(seite, knopf, pfad) {
  const [anfrage] = await Promise.all([
    seite.waitForRequest((r) => new URL(r.url()).pathname === pfad),
    seite.click(knopf),
  ]);
  const antwort = await anfrage.response();
  if (antwort) await antwort.finished();
  return anfrage;
}

export const text = (seite, auswahl) => seite.locator(auswahl).textContent();
export const stil = (seite, auswahl, eigenschaft) => seite.locator(auswahl).evaluate(
  (el, e) => getComputedStyle(el).getPropertyValue(e), eigenschaft);

// Waits until the page shows `erwartet` in `auswahl`.
export async function warteAufText(seite, auswahl, erwartet, ms = 10_000) {
  await seite.waitForFunction(
    ([a, e]) => document.querySelector(a)?.textContent === e, [auswahl, erwartet], { timeout: ms },
  ).catch(async () => {
    throw new Error(`${auswahl}: erwartet "${erwartet}", steht "${await text(seite, auswahl).catch(() => '?')}"`);
  });
}
