// Helpers shared by the node test suites: the built program, free loopback
// ports and time limits.
//
// Every program started here is ended after the test that started it
// (through `t.after`), and killed when the test process ends anyway.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const hier = path.dirname(fileURLToPath(import.meta.url));

export const PROGRAMM = process.env.LAGOMAT_PROGRAMM
  || path.resolve(hier, '..', '..', 'build', 'lagomat');

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Rejects with `was` when `promise` has not settled within `ms`.
export function frist(promise, ms, was) {
  let timer;
  const ablauf = new Promise((_, nein) => {
    timer = setTimeout(() => nein(new Error(`${was}: nicht innerhalb von ${ms} ms`)), ms);
  });
  return Promise.race([promise, ablauf]).finally(() => clearTimeout(timer));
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
export async function starteProgramm(t) {
  const konfig = await mkdtemp(path.join(os.tmpdir(), 'lagomat-test-'));
  const kind = spawn(PROGRAMM, ['-keinfenster', '-ui', '0'], {
    env: { ...process.env, XDG_CONFIG_HOME: konfig },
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
      const m = /^Oberflaeche: (http:\/\/127\.0\.0\.1:\d+\/)\n/.exec(ausgabe);
      if (m) ja(m[1]);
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
