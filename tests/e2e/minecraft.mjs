// End-to-end test: a real Minecraft server and client (minecraft-protocol)
// talk through lagomat on the loopback.
//
//   node tests/e2e/minecraft.mjs <path-to-lagomat>
//
// Checks that a server-list ping and a login pass through the relay, that the
// server sees its own host and port in every handshake (also when the client
// sent a name and a Forge "\0FML\0" tag), that the round trip takes at least
// the chosen ping, that a changed ping applies, and that the program stops the
// relay and ends cleanly. Ends with the line "N passed, M failed"; the exit
// code is 0 only when nothing failed.

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import net from 'node:net';
import { performance } from 'node:perf_hooks';
import readline from 'node:readline';

const require = createRequire(import.meta.url);
let mc;
try {
  mc = require('minecraft-protocol');
} catch (e) {
  console.log(`FAIL minecraft-protocol not installed (run "npm ci" in tests/e2e): ${e.message}`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

const VERSION = '1.20.4';
const PROTOCOL = 765; // protocol number of 1.20.4
const MOTD = 'Lagomat Pruefserver';
const MAX_PLAYERS = 7;
const USER = 'Tester';
const KICK_TEXT = 'Willkommen, Tester';
const NAME_HOST = 'spiel.lagomat.test'; // never resolved: the socket is opened by hand
const STEP_MS = 20_000; // bound for each single wait
const TOTAL_MS = 105_000; // the whole run, below the test runner's 120 s

const programm = process.argv[2];
if (!programm) {
  console.error('usage: node minecraft.mjs <path-to-lagomat>');
  process.exit(2);
}

// ---- results --------------------------------------------------------------

let passed = 0;
let failed = 0;

function check(name, ok, detail = '') {
  if (ok) {
    passed++;
    console.log(`ok   ${name}`);
  } else {
    failed++;
    console.log(`FAIL ${name}${detail ? ` -- ${detail}` : ''}`);
  }
  return ok;
}

function finish(code) {
  if (code === undefined) code = failed === 0 && passed > 0 ? 0 : 1;
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(code);
}

// ---- cleanup: never leave the program running -----------------------------

let child = null;
let childExit = null; // resolves to { code, signal } once the program has ended
let mcServer = null;
const openClients = new Set();

function killChild() {
  if (child && child.exitCode === null && child.signalCode === null) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
}

process.on('exit', killChild);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => { failed++; console.log(`FAIL interrupted by ${sig}`); finish(1); });
}

const watchdog = setTimeout(() => {
  failed++;
  console.log(`FAIL whole run took longer than ${TOTAL_MS} ms`);
  finish(1);
}, TOTAL_MS);
watchdog.unref();

// ---- helpers --------------------------------------------------------------

function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timeout after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Resolves true when a TCP connect to 127.0.0.1:port is accepted, false when refused.
function accepts(port) {
  return withTimeout(new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  }), 5000, `connect to ${port}`);
}

let base = null; // control address, e.g. http://127.0.0.1:1234/

async function api(path, body) {
  const res = await fetch(new URL(path, base), {
    method: body === undefined ? 'GET' : 'POST',
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  const text = await res.text();
  let json = null;
  try { json = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
  return { status: res.status, text, json };
}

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

const show = (s) => JSON.stringify(s);

// ---- the Minecraft server -------------------------------------------------

// Every handshake the server received, in order of arrival.
const handshakes = [];
// Users that completed the login on the server.
const logins = [];

function startServer() {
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
  server.on('error', (e) => console.log(`mc server error: ${e.message}`));

  return withTimeout(new Promise((resolve, reject) => {
    server.once('listening', () => resolve(server));
    server.once('error', reject);
  }), STEP_MS, 'mc server listening');
}

// ---- the program ----------------------------------------------------------

let stderrTail = '';

function startProgram() {
  child = spawn(programm, ['-keinfenster', '-ui', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  childExit = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  child.stderr.on('data', (d) => { stderrTail = (stderrTail + d).slice(-2000); });
  const lines = readline.createInterface({ input: child.stdout });
  return withTimeout(new Promise((resolve, reject) => {
    child.once('error', reject);
    lines.on('line', (line) => {
      const m = /^Oberflaeche: (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line.trim());
      if (m) resolve(m[1]);
    });
    childExit.then(({ code, signal }) =>
      reject(new Error(`program ended early (code ${code}, signal ${signal}): ${stderrTail}`)));
  }), STEP_MS, 'program prints its control address');
}

// ---- Minecraft clients through the relay ----------------------------------

async function serverListPing(relayPort, opts = {}) {
  const before = handshakes.length;
  const t0 = performance.now();
  const res = await withTimeout(mc.ping({
    host: '127.0.0.1',
    port: relayPort,
    version: VERSION,
    closeTimeout: STEP_MS,
    noPongTimeout: STEP_MS, // without a pong there is no latency to read
    ...opts,
  }), STEP_MS + 2000, 'server-list ping through the relay');
  const total = performance.now() - t0;
  return { res, total, seen: handshakes.slice(before) };
}

function login(relayPort, opts = {}) {
  const before = handshakes.length;
  const loginsBefore = logins.length;
  const t0 = performance.now();
  const client = mc.createClient({
    host: '127.0.0.1',
    port: relayPort,
    username: USER,
    auth: 'offline',
    version: VERSION,
    hideErrors: false,
    ...opts,
  });
  openClients.add(client);
  const result = { playLogin: null, kick: null, playLoginMs: null };
  const done = new Promise((resolve, reject) => {
    client.on('login', (p) => {
      result.playLogin = p;
      result.playLoginMs = performance.now() - t0;
    });
    client.on('kick_disconnect', (p) => { result.kick = chatText(p.reason); resolve(); });
    client.on('error', (e) => reject(e));
    client.on('end', (reason) => {
      if (result.kick === null) reject(new Error(`connection ended before the kick: ${reason}`));
    });
  });
  return withTimeout(done, STEP_MS, 'login through the relay')
    .then(() => ({
      ...result, seen: handshakes.slice(before), users: logins.slice(loginsBefore),
    }))
    .finally(() => { client.end(); openClients.delete(client); });
}

function checkHandshake(label, seen, mcPort, host, nextState) {
  check(`${label}: server got exactly one handshake`, seen.length === 1, `got ${show(seen)}`);
  const h = seen[0] ?? {};
  check(`${label}: server saw host ${show(host)}`, h.host === host, `saw ${show(h.host)}`);
  check(`${label}: server saw its own port ${mcPort}`, h.port === mcPort, `saw ${h.port}`);
  check(`${label}: next state ${nextState} and protocol kept`,
    h.nextState === nextState && h.protocol === PROTOCOL, `saw ${show(h)}`);
}

// ---- the run --------------------------------------------------------------

async function step(name, fn) {
  try {
    return await fn();
  } catch (e) {
    check(name, false, e?.message ?? String(e));
    return undefined;
  }
}

async function main() {
  mcServer = await step('mc server starts', startServer);
  if (!mcServer) return;
  const mcPort = mcServer.socketServer.address().port;
  console.log(`mc server on 127.0.0.1:${mcPort}, version ${VERSION}`);

  base = await step('program starts and prints its control address', startProgram);
  if (!base) return;
  console.log(`control at ${base}`);

  const relayPort = await freePort();
  const started = await step('POST /start', async () => {
    const r = await api('/start', { server: `127.0.0.1:${mcPort}`, port: relayPort, ping: 100 });
    const s = r.json ?? {};
    check('POST /start: relay runs', r.status === 200 && s.laeuft === true, r.text);
    check('POST /start: settings taken',
      s.einst?.server === `127.0.0.1:${mcPort}` && s.einst?.port === relayPort && s.einst?.ping === 100,
      r.text);
    check('POST /start: message names the target',
      typeof s.meldung === 'string' && s.meldung.includes(`127.0.0.1:${mcPort}`), r.text);
    return s.laeuft === true;
  });
  if (!started) return;

  // Server-list ping, host as an address.
  await step('server-list ping', async () => {
    const { res, total, seen } = await serverListPing(relayPort);
    check('ping: motd from the server', chatText(res.description) === MOTD, show(res.description));
    check('ping: version from the server',
      res.version?.protocol === PROTOCOL && res.version?.name === VERSION, show(res.version));
    check('ping: player slots from the server', res.players?.max === MAX_PLAYERS, show(res.players));
    // 50 ms each way: the ping/pong exchange alone is one round trip.
    check('ping: pong round trip >= 100 ms and < 20 s',
      typeof res.latency === 'number' && res.latency >= 100 && res.latency < 20_000,
      `latency ${res.latency}`);
    // Status request/response plus ping/pong: two round trips.
    check('ping: whole exchange >= 200 ms', total >= 200, `${total.toFixed(1)} ms`);
    console.log(`     pong after ${res.latency} ms, whole ping ${total.toFixed(0)} ms`);
    checkHandshake('ping', seen, mcPort, '127.0.0.1', 1);
  });

  // Server-list ping that names another host: the relay must put in its target.
  await step('server-list ping with a host name', async () => {
    const { res, seen } = await serverListPing(relayPort, {
      host: NAME_HOST,
      connect: (c) => c.setSocket(net.connect(relayPort, '127.0.0.1')),
    });
    check('named ping: motd from the server', chatText(res.description) === MOTD, show(res.description));
    checkHandshake('named ping', seen, mcPort, '127.0.0.1', 1);
  });

  // Login, plain vanilla handshake.
  await step('login', async () => {
    const r = await login(relayPort);
    check(`login: server logged in ${USER}`, r.users.length === 1 && r.users[0] === USER, show(r.users));
    check('login: client got the play login packet',
      r.playLogin !== null && r.playLogin.maxPlayers === MAX_PLAYERS, show(r.playLogin?.maxPlayers));
    check('login: client got the kick text', r.kick === KICK_TEXT, show(r.kick));
    // Login, configuration and play each need a round trip before the play login arrives.
    check('login: play login after >= 300 ms',
      r.playLoginMs !== null && r.playLoginMs >= 300, `${r.playLoginMs?.toFixed(1)} ms`);
    console.log(`     play login after ${r.playLoginMs?.toFixed(0)} ms`);
    checkHandshake('login', r.seen, mcPort, '127.0.0.1', 2);
  });

  // Login with a Forge-tagged host name: the tag from the first NUL on stays.
  await step('login with a tagged host name', async () => {
    const r = await login(relayPort, { fakeHost: `${NAME_HOST}\0FML\0` });
    check(`tagged login: server logged in ${USER}`, r.users.length === 1 && r.users[0] === USER, show(r.users));
    check('tagged login: client got the kick text', r.kick === KICK_TEXT, show(r.kick));
    checkHandshake('tagged login', r.seen, mcPort, '127.0.0.1\0FML\0', 2);
  });

  // A changed ping applies to the next connection.
  await step('POST /ping', async () => {
    const r = await api('/ping', { Ping: 300 });
    check('POST /ping: new ping in the settings', r.json?.einst?.ping === 300, r.text);
    const { res, seen } = await serverListPing(relayPort);
    check('ping after change: pong round trip >= 300 ms and < 20 s',
      typeof res.latency === 'number' && res.latency >= 300 && res.latency < 20_000,
      `latency ${res.latency}`);
    console.log(`     pong after ${res.latency} ms`);
    checkHandshake('ping after change', seen, mcPort, '127.0.0.1', 1);
  });

  await step('GET /status', async () => {
    const r = await api('/status');
    // Five connections went through: three pings and two logins.
    check('GET /status: counts the five accepted connections',
      r.json?.laeuft === true && r.json?.versuche === 5, r.text);
  });

  await step('POST /stopp', async () => {
    const r = await api('/stopp', {});
    check('POST /stopp: relay stopped', r.status === 200 && r.json?.laeuft === false, r.text);
    check('POST /stopp: relay port closed', (await accepts(relayPort)) === false);
    check('POST /stopp: mc server untouched', (await accepts(mcPort)) === true);
  });

  await step('POST /ende', async () => {
    const t0 = performance.now();
    const r = await api('/ende', {});
    check('POST /ende: accepted', r.status >= 200 && r.status < 300, `status ${r.status}`);
    const { code, signal } = await withTimeout(childExit, 6000, 'program ends after /ende');
    const ms = performance.now() - t0;
    check('POST /ende: program exits with code 0', code === 0 && signal === null,
      `code ${code}, signal ${signal}`);
    // It first waits 3 s for a status request that would keep it alive.
    check('POST /ende: program waited >= 3 s before ending', ms >= 3000, `${ms.toFixed(0)} ms`);
  });
}

try {
  await main();
} catch (e) {
  check('run', false, e?.stack ?? String(e));
} finally {
  for (const c of openClients) { try { c.end(); } catch { /* closing anyway */ } }
  try { mcServer?.close(); } catch { /* closing anyway */ }
  killChild();
  if (failed > 0 && stderrTail) console.log(`program stderr (tail):\n${stderrTail}`);
}
finish();
