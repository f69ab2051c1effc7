// The round-trip rig's two ends and its evaluation (scripts/rundlauf_strecke.sh
// builds the delayed path and runs them):
//
//   node rundlauf_strecke.mjs server HOST PORT
//     a Minecraft server (minecraft-protocol) that sends a keep-alive every
//     second and logs, as JSON lines, the latency it measures for the player
//     (what the game's ping shows), answers the client's ping requests and
//     sends the world time once a second, as a game server does.
//
//   node rundlauf_strecke.mjs spieler SERVER FILTER PING PHASEN
//     starts the program (LAGOMAT_PROGRAMM) here, points a relay at SERVER
//     with PING ms, logs in through it as a player who sends its position
//     every tick and a ping request every second (the round trip the client
//     measures), asks the program's /messung and the kernel (ss) once a
//     second, and walks the path through PHASEN ("name:seconds:delay,...",
//     delay as wirefilter takes it, each way) through wirefilter's management
//     socket FILTER. A server-list ping every 15 s runs beside the play.
//
//   node rundlauf_strecke.mjs auswertung SERVERLOG SPIELERLOG
//     the table: per phase the page's figure, the client's and the server's
//     round trip, and the candidate estimators computed from the kernel's
//     per-second figures.
//
// Every wait is bounded; the player ends after its phases.

import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { performance } from 'node:perf_hooks';

import { api, freierPort, frist, pause, starteProgramm } from '../gemeinsam/programm.mjs';

const require = createRequire(import.meta.url);
const VERSION = '1.20.4';

const log = (o) => process.stdout.write(`${JSON.stringify({ t: Date.now(), ...o })}\n`);

// ---- the server -----------------------------------------------------------

function server(host, port) {
  const mc = require('minecraft-protocol');
  const mcData = require('minecraft-data')(VERSION);
  const s = mc.createServer({
    'online-mode': false, host, port: Number(port), version: VERSION,
    checkTimeoutInterval: 1000, kickTimeout: 60_000,
  });
  s.on('listening', () => log({ bereit: true }));
  s.on('playerJoin', (client) => {
    client.write('login', {
      ...mcData.loginPacket,
      entityId: client.id, isHardcore: false, maxPlayers: 1, viewDistance: 2, simulationDistance: 2,
      reducedDebugInfo: false, enableRespawnScreen: true, doLimitedCrafting: false, hashedSeed: [0, 0],
      gameMode: 0, previousGameMode: -1, isDebug: false, isFlat: true, portalCooldown: 0,
    });
    // The keep-alive plugin has set `latency` by the time this runs.
    client.on('keep_alive', () => log({ latenz: client.latency }));
    client.on('ping_request', (p) => client.write('ping_response', { id: p.id }));
    let alter = 0;
    const zeit = setInterval(() => {
      alter += 20;
      client.write('update_time', { age: [0, alter], time: [0, alter % 24000] });
    }, 1000);
    client.on('end', () => clearInterval(zeit));
  });
}

// ---- the player -----------------------------------------------------------

// One command to wirefilter's management socket.
function filter(pfad, befehl) {
  return frist(new Promise((ja, nein) => {
    const s = net.connect(pfad, () => s.end(`${befehl}\n`));
    s.on('error', nein);
    s.on('close', () => ja());
    s.resume();
  }), 5000, `wirefilter ${befehl}`);
}

// Every TCP connection to `ziel` as ss shows it: local port, smoothed round
// trip, its variance and the smallest one, in µs.
function kernel(ziel) {
  return new Promise((ja) => {
    execFile('ss', ['-tinH', 'dst', ziel], { timeout: 2000 }, (fehler, text) => {
      if (fehler) { ja([]); return; }
      const verbindungen = [];
      for (const zeile of text.split('\n')) {
        const kopf = /^\S+\s+\d+\s+\d+\s+\S+:(\d+)\s/.exec(zeile);
        if (kopf) { verbindungen.push({ port: Number(kopf[1]) }); continue; }
        const v = verbindungen.at(-1);
        const rtt = /\brtt:([\d.]+)\/([\d.]+)/.exec(zeile);
        const min = /\bminrtt:([\d.]+)/.exec(zeile);
        if (!v || !rtt) continue;
        v.srtt = Math.round(Number(rtt[1]) * 1000);
        v.rttvar = Math.round(Number(rtt[2]) * 1000);
        v.min = min ? Math.round(Number(min[1]) * 1000) : null;
      }
      ja(verbindungen);
    });
  });
}

async function spieler(ziel, filterPfad, ping, phasenText) {
  const mc = require('minecraft-protocol');
  const nachher = [];
  const t = { after: (fn) => nachher.push(fn) };
  const programm = await starteProgramm(t);
  const relais = await freierPort();
  const start = await api(programm, '/start', { server: ziel, port: relais, ping: Number(ping) });
  if (!start.json?.laeuft) throw new Error(`relay did not start: ${start.text}`);
  const zielHost = ziel.split(':')[0];

  const client = mc.createClient({
    host: '127.0.0.1', port: relais, username: 'Messer', auth: 'offline', version: VERSION,
  });
  const offen = new Map();
  let n = 0;
  const imSpiel = new Promise((ja, nein) => {
    client.once('login', ja);
    client.once('error', nein);
    client.once('end', (g) => nein(new Error(`connection ended: ${g}`)));
  });
  await frist(imSpiel, 20_000, 'login through the relay');
  const tick = setInterval(() => client.write('position', { x: 0, y: 64, z: 0, onGround: true }), 50);
  client.on('ping_response', (p) => {
    const id = Array.isArray(p.id) ? p.id[1] : Number(p.id);
    const gesendet = offen.get(id);
    if (gesendet === undefined) return;
    offen.delete(id);
    log({ client: Math.round((performance.now() - gesendet) * 1000) });
  });
  const pingReq = setInterval(() => {
    n += 1;
    offen.set(n, performance.now());
    client.write('ping_request', { id: [0, n] });
  }, 1000);
  // A server-list ping beside the play, as the game's server list sends one.
  const liste = setInterval(() => {
    mc.ping({ host: '127.0.0.1', port: relais, version: VERSION, closeTimeout: 5000 })
      .then(() => log({ listenping: true }), () => log({ listenping: false }));
  }, 15_000);
  const messen = setInterval(async () => {
    const [k, m] = await Promise.all([kernel(zielHost), api(programm, '/messung').catch(() => null)]);
    log({ kernel: k, seite: m?.json?.server ?? null });
  }, 1000);

  try {
    for (const phase of phasenText.split(',')) {
      const [name, sekunden, verzoegerung] = phase.split(':');
      await filter(filterPfad, `delay ${verzoegerung}`);
      log({ phase: name, verzoegerung, ping: Number(ping) });
      await pause(Number(sekunden) * 1000);
    }
  } finally {
    for (const u of [tick, pingReq, liste, messen]) clearInterval(u);
    client.end();
    for (const fn of nachher) await fn();
  }
}

// ---- the evaluation -------------------------------------------------------

const zeilen = (pfad) => readFileSync(pfad, 'utf8').split('\n').filter(Boolean).map((z) => JSON.parse(z));
const median = (xs) => {
  if (xs.length === 0) return null;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor((s.length - 1) / 2)];
};
const quantil = (xs, q) => {
  if (xs.length === 0) return null;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))];
};

// The candidates: each gets the per-second samples of the play connection so
// far ({srtt, rttvar, min}, newest last) and gives its figure in µs. `wert`
// is a second's figure as the relay takes it (rundlaufschaetzung.hpp): the
// smoothed one less a quarter of its deviation, never below the smallest.
const fenster = (xs, w) => xs.slice(-w);
const wert = (x, k) => Math.max(x.srtt - k * x.rttvar, x.min ?? 0);
const KANDIDATEN = {
  'kernel min (5 min)': (xs) => xs.at(-1).min,
  'smoothed': (xs) => xs.at(-1).srtt,
  'min smoothed 10 s': (xs) => Math.min(...fenster(xs, 10).map((x) => x.srtt)),
  'min smoothed 15 s': (xs) => Math.min(...fenster(xs, 15).map((x) => x.srtt)),
  'p10 smoothed 15 s (Windows)': (xs) => quantil(fenster(xs, 15).map((x) => x.srtt), 0.1),
  'p25 smoothed 15 s': (xs) => quantil(fenster(xs, 15).map((x) => x.srtt), 0.25),
  'median smoothed 10 s': (xs) => median(fenster(xs, 10).map((x) => x.srtt)),
  'min (smoothed - var/2) 10 s': (xs) => Math.min(...fenster(xs, 10).map((x) => wert(x, 0.5))),
  'p25 (smoothed - var/4) 15 s': (xs) => quantil(fenster(xs, 15).map((x) => wert(x, 0.25)), 0.25),
  'p10 (smoothed - var/4) 15 s': (xs) => quantil(fenster(xs, 15).map((x) => wert(x, 0.25)), 0.1),
  'p10 smoothed 20 s (Windows)': (xs) => quantil(fenster(xs, 20).map((x) => x.srtt), 0.1),
  'p10 (smoothed - var/4) 20 s (chosen)': (xs) => quantil(fenster(xs, 20).map((x) => wert(x, 0.25)), 0.1),
};

function auswertung(serverLog, spielerLog) {
  const server = zeilen(serverLog).filter((z) => 'latenz' in z);
  const spieler = zeilen(spielerLog);
  const phasen = spieler.filter((z) => 'phase' in z);
  const ende = spieler.at(-1).t;
  // The play connection: the one that is there in every sample (list pings come and go).
  const proben = spieler.filter((z) => 'kernel' in z);
  const zaehler = new Map();
  for (const p of proben) for (const k of p.kernel) zaehler.set(k.port, (zaehler.get(k.port) ?? 0) + 1);
  const spielPort = [...zaehler].sort((a, b) => b[1] - a[1])[0][0];
  const reihe = [];
  for (const p of proben) {
    const k = p.kernel.find((x) => x.port === spielPort && x.srtt);
    if (k) reihe.push({ t: p.t, ...k, seite: p.seite });
  }
  const ms = (us) => (us === null || us === undefined ? '–' : (us / 1000).toFixed(1));
  const kandidatWerte = (bis) => {
    const xs = reihe.filter((r) => r.t <= bis);
    return xs.length ? Object.fromEntries(Object.entries(KANDIDATEN).map(([n, f]) => [n, f(xs)])) : null;
  };
  const zeilenAus = [];
  for (let i = 0; i < phasen.length; i += 1) {
    const von = phasen[i].t;
    const bis = i + 1 < phasen.length ? phasen[i + 1].t : ende;
    const ping = phasen[i].ping;
    const drin = (z) => z.t > von && z.t <= bis;
    const srv = server.filter(drin).map((z) => z.latenz * 1000 - ping * 1000);
    const cli = spieler.filter((z) => 'client' in z && drin(z)).map((z) => z.client - ping * 1000);
    const seite = reihe.filter(drin).map((r) => r.seite).filter((x) => x !== null);
    const kand = {};
    for (const r of reihe.filter(drin)) {
      const w = kandidatWerte(r.t);
      for (const [n, v] of Object.entries(w)) (kand[n] ??= []).push(v);
    }
    zeilenAus.push({
      phase: phasen[i].phase, verzoegerung: phasen[i].verzoegerung, sekunden: Math.round((bis - von) / 1000),
      server: srv, client: cli, seite, kand, von, reihe: reihe.filter(drin),
    });
  }
  const spanne = (xs) => (xs.length ? `${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})` : '–');
  console.log(`play connection: local port ${spielPort}; figures in ms, less the configured delay; median (min–max) over the phase`);
  console.log('| phase | wirefilter each way | s | server (keep-alive) | client (ping request) | page "Server S" | kernel min | smoothed |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const z of zeilenAus) {
    console.log(`| ${z.phase} | ${z.verzoegerung} ms | ${z.sekunden} | ${spanne(z.server)} | ${spanne(z.client)} | ${spanne(z.seite)} | ${spanne(z.kand['kernel min (5 min)'] ?? [])} | ${spanne(z.kand.smoothed ?? [])} |`);
  }
  console.log('\ncandidates: median over the phase minus the server\'s median (ms); for a step, seconds until within 3 ms of the server\'s median');
  console.log(`| candidate | ${zeilenAus.map((z) => z.phase).join(' | ')} |`);
  console.log(`|---|${zeilenAus.map(() => '---').join('|')}|`);
  for (const n of [...Object.keys(KANDIDATEN), 'page']) {
    const felder = zeilenAus.map((z) => {
      const werte = n === 'page' ? z.seite : (z.kand[n] ?? []);
      const ziel = median(z.server);
      if (!werte.length || ziel === null) return '–';
      const abw = ms(median(werte) - ziel);
      const reiheWerte = n === 'page' ? z.reihe.map((r) => r.seite) : werte;
      const idx = reiheWerte.findIndex((v, j) => reiheWerte.slice(j).every((w) => w !== null && Math.abs(w - ziel) <= 3000));
      const bis = idx < 0 ? 'never' : `${Math.round((z.reihe[idx].t - z.von) / 1000)} s`;
      return `${abw} (${bis})`;
    });
    console.log(`| ${n} | ${felder.join(' | ')} |`);
  }
}

const [modus, ...argumente] = process.argv.slice(2);
if (modus === 'server') server(...argumente);
else if (modus === 'spieler') {
  spieler(...argumente).then(() => process.exit(0), (f) => { console.error(f); process.exit(1); });
} else if (modus === 'auswertung') auswertung(...argumente);
else if (modus !== undefined) { console.error(`unknown mode ${modus}`); process.exit(2); }
