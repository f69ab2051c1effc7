// Helpers shared by the node test suites: the built program, its control
// API, loopback sockets, time limits and waiting for a condition. Each exists
// here once; the suites import them and add only what is their own.
//
// Every program started here is ended after the test that started it
// (through `t.after`), and killed when the test process ends anyway.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

const hier = path.dirname(fileURLToPath(import.meta.url));

export const PROGRAMM = process.env.LAGOMAT_PROGRAMM
  || path.resolve(hier, '..', '..', 'build', 'programm', 'lagomat');

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Rejects with `was` when `promise` has not settled within `ms`.
export function frist(promise, ms, was) {
  let timer;
  const ablauf = new Promise((_, nein) => {
    timer = setTimeout(() => nein(new Error(`${was}: nicht innerhalb von ${ms} ms`)), ms);
  });
  return Promise.race([promise, ablauf]).finally(() => clearTimeout(timer));
}

// Asks `bedingung` every 20 ms until it holds or `ms` have passed; gives
// whether it held, so the caller's assertion says what did not happen.
export async function warteBis(bedingung, ms) {
  const schluss = performance.now() + ms;
  while (!(await bedingung())) {
    if (performance.now() >= schluss) return false;
    await pause(20);
  }
  return true;
}

// `server` (a net or http server) listening on 127.0.0.1:`port` (0: any
// free port); rejects when the port cannot be had.
export function lausche(server, port = 0) {
  return new Promise((ja, nein) => {
    server.once('error', nein);
    server.listen(port, '127.0.0.1', () => { server.off('error', nein); ja(server); });
  });
}

// Resolves once `server` has closed.
export const schliesse = (server) => new Promise((ja) => server.close(() => ja()));

// A TCP connection to 127.0.0.1:`port`, once it is established; rejects with
// the socket's error (ECONNREFUSED when nothing listens).
export function verbinde(port) {
  return frist(new Promise((ja, nein) => {
    const s = net.connect(port, '127.0.0.1', () => { s.off('error', nein); ja(s); });
    s.once('error', nein);
  }), 5000, `Verbindung zu 127.0.0.1:${port}`);
}

// A port on 127.0.0.1 that was free a moment ago.
export async function freierPort() {
  const server = await lausche(net.createServer());
  const { port } = server.address();
  await schliesse(server);
  return port;
}

// The control page's address from the program's first line of output,
// "Oberflaeche: http://127.0.0.1:<port>/" and its line feed; null while that
// line is incomplete or says something else (an error).
export function seitenAdresse(ausgabe) {
  const m = /^Oberflaeche: (http:\/\/127\.0\.0\.1:\d+\/)\n/.exec(ausgabe);
  return m ? m[1] : null;
}

// Programs still running when the test process ends are killed here too.
const laufende = new Set();
process.on('exit', () => {
  for (const kind of laufende) {
    try { kind.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

// Starts `lagomat -keinfenster -ui 0` with a fresh configuration folder and
// waits for its "Oberflaeche:" line. `t` is a test context, or anything else
// with `after(fn)` that runs `fn` once the program is no longer needed. `ende` resolves
// with { code, signal } once the process has ended; `fehler()` gives the tail
// of its standard error.
export async function starteProgramm(t, { heim } = {}) {
  const konfig = await mkdtemp(path.join(os.tmpdir(), 'lagomat-test-'));
  // The home folder, where the program looks for the player's saved servers:
  // `heim` when given, else one that does not exist, so no file of the
  // machine's own user shows up in a test.
  const home = heim ?? path.join(konfig, 'heim');
  const kind = spawn(PROGRAMM, ['-keinfenster', '-ui', '0'], {
    env: { ...process.env, XDG_CONFIG_HOME: konfig, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  laufende.add(kind);
  const ende = new Promise((ja) => {
    kind.on('exit', (code, signal) => { laufende.delete(kind); ja({ code, signal }); });
  });
  let fehlerText = '';
  kind.stderr.setEncoding('utf8');
  kind.stderr.on('data', (s) => { fehlerText = (fehlerText + s).slice(-2000); });
  const programm = {
    kind,
    ende,
    konfig,
    url: null,
    fehler: () => fehlerText,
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
      const url = seitenAdresse(ausgabe);
      if (url) ja(url);
    });
    kind.on('error', nein);
    ende.then(({ code }) => nein(new Error(`Programm endete vorzeitig (${code}): ${ausgabe}${fehlerText}`)));
  });
  programm.url = await frist(zeile, 10_000, 'Zeile "Oberflaeche:"');
  return programm;
}

// One request to the control API from outside the page, as a command-line
// client would send it: right host, no Origin. Answers { status, text, json }
// (json null when the body is no JSON).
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
        let json = null;
        try { json = text ? JSON.parse(text) : null; } catch { /* not JSON: json stays null */ }
        ja({ status: antwort.statusCode, text, json });
      });
    });
    anfrage.on('error', nein);
    anfrage.end(daten ?? undefined);
  }), 10_000, `API ${pfad}`);
}

// The body of a `/start` request: relay from 127.0.0.1:`port` to the server
// at 127.0.0.1:`zielPort`, delayed by `ping` ms.
export function startKoerper(zielPort, port, ping) {
  return { server: `127.0.0.1:${zielPort}`, port, ping };
}
