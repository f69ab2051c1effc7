// End-to-end test: a real Minecraft server and client (minecraft-protocol)
// talk through lagomat on the loopback.
//
//   node --test tests/e2e/minecraft.test.mjs
//
// Environment: LAGOMAT_PROGRAMM (the program; default build/programm/lagomat).
//
// One program, its relay (started by POST /start in the file's setup) and one
// Minecraft server serve the file; each test opens its own client connections
// through the relay and leaves the shared state as it found it, so any test
// passes alone or in any order. They check that a server-list ping and a
// login pass through, that the server sees its own host and port in every
// handshake (also when the client sent a name and a Forge "\0FML\0" tag),
// that the round trip takes at least the chosen ping, that a changed ping
// applies, and that the program counts connections, stops a relay and ends
// cleanly; the last two on a program of their own.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import net from 'node:net';
import { performance } from 'node:perf_hooks';
import { after, before, test } from 'node:test';

import {
  api, freierPort, frist, startKoerper, starteProgramm, verbinde,
} from '../gemeinsam/programm.mjs';

const require = createRequire(import.meta.url);
const mc = require('minecraft-protocol');

const VERSION = '1.20.4';
const PROTOCOL = 765; // protocol number of 1.20.4
const MOTD = 'Lagomat Pruefserver';
const MAX_PLAYERS = 7;
const USER = 'Tester';
const KICK_TEXT = 'Willkommen, Tester';
const NAME_HOST = 'spiel.lagomat.test'; // never resolved: the socket is opened by hand
const STEP_MS = 20_000; // bound for each single wait
const T = { timeout: 30_000 };

// Plain text of a chat component as minecraft-protocol hands it over: a JSON
// string, an object, or (1.20.3+) a parsed NBT compound.
function chatText(c) {
  if (c === null || c === undefined) return '';
  if (typeof c === 'string') {
    try { return chatText(JSON.parse(c)); } catch { return c; }
  }
  if (typeof c !== 'object') return String(c);
  if ('type' in c && 'value' in c) return chatText(c.value); // NBT tag
  let out = '';
  if (c.text !== undefined) out += chatText(c.text);
  if (c.extra) out += chatText(c.extra);
  if (Array.isArray(c)) out += c.map(chatText).join('');
  return out;
}

// Resolves true when a TCP connect to 127.0.0.1:port is accepted, false when refused.
function nimmtAn(port) {
  return verbinde(port).then((s) => { s.destroy(); return true; }, (fehler) => {
    if (fehler.code === 'ECONNREFUSED') return false;
    throw fehler;
  });
}

// ---- the Minecraft server -------------------------------------------------

// Every handshake the server received, in order of arrival.
const handshakes = [];
// Users that completed the login on the server.
const logins = [];

function starteServer() {
  const server = mc.createServer({
    'online-mode': false,
    host: '127.0.0.1',
    port: 0,
    version: VERSION,
    motd: MOTD,
    maxPlayers: MAX_PLAYERS,
    hideErrors: false,
  });
  const mcData = require('minecraft-data')(VERSION);

  server.on('connection', (client) => {
    client.once('set_protocol', (p) => {
      handshakes.push({
        host: p.serverHost, port: p.serverPort, nextState: p.nextState, protocol: p.protocolVersion,
      });
    });
  });
  server.on('login', (client) => logins.push(client.username));
  // After the configuration phase: send the play login, then kick with a
  // known text, so the client sees two play packets come through the relay.
  server.on('playerJoin', (client) => {
    client.write('login', {
      ...mcData.loginPacket,
      entityId: client.id,
      isHardcore: false,
      maxPlayers: MAX_PLAYERS,
      viewDistance: 2,
      simulationDistance: 2,
      reducedDebugInfo: false,
      enableRespawnScreen: true,
      doLimitedCrafting: false,
      hashedSeed: [0, 0],
      gameMode: 0,
      previousGameMode: -1,
      isDebug: false,
      isFlat: true,
      portalCooldown: 0,
    });
    client.end(KICK_TEXT);
  });

  return frist(new Promise((ja, nein) => {
    server.once('listening', () => ja(server));
    server.once('error', nein);
  }), STEP_MS, 'Minecraft-Server lauscht');
}

// ---- Minecraft clients through the relay ----------------------------------

async function serverListPing(relaisPort, optionen = {}) {
  const vorher = handshakes.length;
  const t0 = performance.now();
  const res = await frist(mc.ping({
    host: '127.0.0.1',
    port: relaisPort,
    version: VERSION,
    closeTimeout: STEP_MS,
    noPongTimeout: STEP_MS, // without a pong there is no latency to read
    ...optionen,
  }), STEP_MS + 2000, 'Server-Listen-Ping durch das Relais');
  const gesamt = performance.now() - t0;
  return { res, gesamt, gesehen: handshakes.slice(vorher) };
}

function login(relaisPort, optionen = {}) {
  const vorher = handshakes.length;
  const loginsVorher = logins.length;
  const t0 = performance.now();
  const client = mc.createClient({
    host: '127.0.0.1',
    port: relaisPort,
    username: USER,
    auth: 'offline',
    version: VERSION,
    hideErrors: false,
    ...optionen,
  });
  const ergebnis = { playLogin: null, kick: null, playLoginMs: null };
  const fertig = new Promise((ja, nein) => {
    client.on('login', (p) => {
      ergebnis.playLogin = p;
      ergebnis.playLoginMs = performance.now() - t0;
    });
    client.on('kick_disconnect', (p) => { ergebnis.kick = chatText(p.reason); ja(); });
    client.on('error', nein);
    client.on('end', (grund) => {
      if (ergebnis.kick === null) nein(new Error(`Verbindung endete vor dem Kick: ${grund}`));
    });
  });
  return frist(fertig, STEP_MS, 'Login durch das Relais')
    .then(() => ({
      ...ergebnis, gesehen: handshakes.slice(vorher), nutzer: logins.slice(loginsVorher),
    }))
    .finally(() => client.end());
}

// The server got exactly one handshake, with the given host, its own port,
// the client's next state and protocol.
function pruefeHandshake(gesehen, mcPort, host, nextState) {
  assert.deepEqual(gesehen, [{ host, port: mcPort, nextState, protocol: PROTOCOL }]);
}

// ---- the run --------------------------------------------------------------

const PING = 100; // the relay's delay as the setup starts it
let mcServer;
let mcPort;
let programm;
let relaisPort;
let startAntwort; // the API's answer to the setup's POST /start

// Cleanups for what the file's setup opened, run after its last test.
const zumSchluss = [];
before(async () => {
  mcServer = await starteServer();
  zumSchluss.push(() => mcServer.close());
  mcPort = mcServer.socketServer.address().port;
  programm = await starteProgramm({ after: (f) => zumSchluss.push(f) });
  relaisPort = await freierPort();
  startAntwort = await api(programm, '/start', startKoerper(mcPort, relaisPort, PING));
});
after(async () => {
  for (const f of zumSchluss.reverse()) await f();
});

test('POST /start answers with the relay running on exactly the settings sent', T, async () => {
  const r = startAntwort;
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.laeuft, true, r.text);
  assert.deepEqual(r.json.einst, startKoerper(mcPort, relaisPort, PING));
  assert.ok(r.json.meldung.includes(`127.0.0.1:${mcPort}`), r.text);
});

test('a server-list ping passes unchanged, each round trip delayed by the ping', T, async () => {
  const { res, gesamt, gesehen } = await serverListPing(relaisPort);
  assert.equal(chatText(res.description), MOTD);
  assert.equal(res.version?.protocol, PROTOCOL);
  assert.equal(res.version?.name, VERSION);
  assert.equal(res.players?.max, MAX_PLAYERS);
  // 50 ms each way: the ping/pong exchange alone is one round trip.
  assert.ok(res.latency >= 100 && res.latency < 20_000, `pong nach ${res.latency} ms`);
  // Status request/response plus ping/pong: two round trips.
  assert.ok(gesamt >= 200, `ganzer Ping ${gesamt.toFixed(1)} ms`);
  pruefeHandshake(gesehen, mcPort, '127.0.0.1', 1);
});

test('a handshake naming another host reaches the server with the server\'s own host and port', T, async () => {
  const { res, gesehen } = await serverListPing(relaisPort, {
    host: NAME_HOST,
    connect: (c) => c.setSocket(net.connect(relaisPort, '127.0.0.1')),
  });
  assert.equal(chatText(res.description), MOTD);
  pruefeHandshake(gesehen, mcPort, '127.0.0.1', 1);
});

test('a login passes both ways through configuration into play, each phase delayed', T, async () => {
  const r = await login(relaisPort);
  assert.deepEqual(r.nutzer, [USER]);
  assert.equal(r.playLogin?.maxPlayers, MAX_PLAYERS);
  assert.equal(r.kick, KICK_TEXT);
  // Login, configuration and play each need a round trip before the play login arrives.
  assert.ok(r.playLoginMs >= 300, `play login nach ${r.playLoginMs?.toFixed(1)} ms`);
  pruefeHandshake(r.gesehen, mcPort, '127.0.0.1', 2);
});

test('a Forge-tagged host is rewritten but keeps its tag from the first NUL on', T, async () => {
  const r = await login(relaisPort, { fakeHost: `${NAME_HOST}\0FML\0` });
  assert.deepEqual(r.nutzer, [USER]);
  assert.equal(r.kick, KICK_TEXT);
  pruefeHandshake(r.gesehen, mcPort, '127.0.0.1\0FML\0', 2);
});

test('POST /ping applies to the next connection of the running relay', T, async (t) => {
  // The other tests expect the setup's delay back.
  t.after(() => api(programm, '/ping', { Ping: PING }));
  const r = await api(programm, '/ping', { Ping: 300 });
  assert.equal(r.json?.einst?.ping, 300, r.text);
  const { res, gesehen } = await serverListPing(relaisPort);
  assert.ok(res.latency >= 300 && res.latency < 20_000, `pong nach ${res.latency} ms`);
  pruefeHandshake(gesehen, mcPort, '127.0.0.1', 1);
});

test('GET /status counts each accepted connection exactly once', T, async () => {
  // The counter's value before is whatever the tests before this one left.
  const vorher = await api(programm, '/status');
  assert.equal(typeof vorher.json?.versuche, 'number', vorher.text);
  // A status exchange and a whole login, each one client connection.
  await serverListPing(relaisPort);
  await login(relaisPort);
  const r = await api(programm, '/status');
  assert.equal(r.json?.laeuft, true, r.text);
  assert.equal(r.json?.versuche, vorher.json.versuche + 2, r.text);
});

// The last two end what they act on, so each has a program of its own.
test('POST /stopp closes the relay port and leaves the server alone', T, async (t) => {
  const eigenes = await starteProgramm(t);
  const port = await freierPort();
  const start = await api(eigenes, '/start', startKoerper(mcPort, port, PING));
  assert.equal(start.json?.laeuft, true, start.text);
  assert.equal(await nimmtAn(port), true, 'the relay listens before the stop');
  const r = await api(eigenes, '/stopp', {});
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json?.laeuft, false, r.text);
  assert.equal(await nimmtAn(port), false);
  assert.equal(await nimmtAn(mcPort), true);
});

test('POST /ende ends the program with code 0, not before 3 s', T, async (t) => {
  const eigenes = await starteProgramm(t);
  const t0 = performance.now();
  const r = await api(eigenes, '/ende', {});
  assert.ok(r.status >= 200 && r.status < 300, `Status ${r.status}`);
  const { code, signal } = await frist(eigenes.ende, 6000, 'Programmende nach /ende');
  const ms = performance.now() - t0;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, eigenes.fehler());
  // It first waits 3 s for a status request that would keep it alive.
  assert.ok(ms >= 3000, `endete nach ${ms.toFixed(0)} ms`);
});
