// Starts a real web server (lighttpd or Apache httpd) on a free loopback port
// with the configuration templates from deploy/ and a fresh copy of the
// example gallery (or of another gallery folder), the way scripts/demo does it.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const isRoot = process.getuid?.() === 0;

// Told to stop (run.mjs past its bound, or Ctrl-C), the test process ends
// through its exit handlers, which end every server it started.
for (const [signal, number] of [['SIGTERM', 15], ['SIGINT', 2]]) process.once(signal, () => process.exit(128 + number));

export function findProgram(name) {
  // Servers live in /usr/sbin on Debian, which an ordinary user's PATH lacks.
  const dirs = [...(process.env.PATH ?? '').split(':').filter(Boolean), '/usr/sbin', '/sbin', '/usr/local/sbin'];
  for (const dir of dirs) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      if (fs.statSync(candidate).isFile()) return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

export const serverPrograms = {
  lighttpd: 'lighttpd',
  apache: 'apache2',
  'lighttpd-fastcgi': 'lighttpd',
  'nginx-fastcgi': 'nginx',
};

// Resident workers of the FastCGI kinds: a few, so that one request waiting
// out the five-second retries does not hold the others.
export const fastCgiWorkers = Math.max(4, os.cpus().length);

export function fillTemplate(templatePath, values) {
  let text = fs.readFileSync(templatePath, 'utf8');
  for (const [name, value] of Object.entries(values)) text = text.split(`@${name}@`).join(String(value));
  const left = text.match(/@[A-Z_]+@/g);
  if (left) throw new Error(`${templatePath}: placeholders left unfilled: ${[...new Set(left)].join(' ')}`);
  return text;
}

async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve, reject) => {
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', resolve);
  });
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// Whether the port takes a connection; a probe that hears nothing for a
// second counts as no.
function connects(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.setTimeout(1000, () => {
      socket.destroy();
      resolve(false);
    });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long a server may take to come up, to stop after SIGTERM, and then
// its workers to end: each finishes the request in hand, which may wait
// out the program's five seconds of retries.
const startWithin = 15000;
const stopWithin = 10000;
const workersEndWithin = 15000;

// Resolves true when `promise` settles within `ms`, false when it does not.
export function settlesWithin(promise, ms) {
  let timer;
  return Promise.race([
    promise.then(() => true),
    new Promise((resolve) => (timer = setTimeout(() => resolve(false), ms))),
  ]).finally(() => clearTimeout(timer));
}

// The live processes that a server started: those of its process group (it
// leads one of its own), and any other that runs a program from its folder,
// as workers that spawn-fcgi starts in a session of their own do. Read from
// /proc, so that it also finds those whose parent is gone.
function processesOf(group, folder) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (pid === process.pid) continue;
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      // The command may hold spaces and parentheses: fields start after the last ')'.
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state === 'Z') continue; // ended, its exit status not yet collected
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      let program = '';
      try {
        program = fs.readlinkSync(`/proc/${pid}/exe`);
      } catch {
        // another account's process, or a kernel thread
      }
      const inFolder = (file) => file.startsWith(`${folder}/`);
      if ((group !== null && Number(pgrp) === group) || inFolder(command[0] ?? '') || inFolder(program)) {
        found.push({ pid, command: command.join(' ') || program });
      }
    } catch {
      // gone while being read
    }
  }
  return found;
}

function killAll(processes, signal) {
  for (const { pid } of processes) {
    try {
      process.kill(pid, signal);
    } catch {
      // already gone
    }
  }
}

// Waits, with a bound, until none of the processes that `list` returns is
// left; returns those still there at the end.
async function processesEnd(list, ms) {
  const deadline = Date.now() + ms;
  let left = list();
  while (left.length > 0 && Date.now() < deadline) {
    await sleep(50);
    left = list();
  }
  return left;
}

const describeProcesses = (processes) => processes.map(({ pid, command }) => `${pid} ${command}`).join('; ');

// Whether an account that is neither the owner nor in the group could reach
// `dir`: every folder on the way needs its execute bit for others.
function traversableByOthers(dir) {
  for (let d = path.resolve(dir); ; d = path.dirname(d)) {
    if (!(fs.statSync(d).mode & 0o001)) return false;
    if (d === path.dirname(d)) return true;
  }
}

function accountIds(name) {
  const line = fs.readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
  if (!line) return null;
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

function chownTree(dir, uid, gid) {
  fs.chownSync(dir, uid, gid);
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) chownTree(full, uid, gid);
    else fs.chownSync(full, uid, gid);
  }
}

function readIfThere(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// Workers started by spawn-fcgi on a socket in runDir, in the gallery's
// directory; stop() asks them to end (each finishes the request in hand),
// and the server's stop waits until they have.
function startSpawnedWorkers(runDir, galleryDir, serverErrorPage) {
  const spawner = findProgram('spawn-fcgi');
  if (!spawner) throw new Error('spawn-fcgi is not installed');
  const socket = path.join(runDir, 'gallery-fastcgi.sock');
  const pidFile = path.join(runDir, 'workers.pid');
  fs.rmSync(socket, { force: true });
  // spawn-fcgi returns once it has forked the workers.
  try {
    execFileSync(spawner, ['-s', socket, '-M', '0666', '-F', String(fastCgiWorkers), '-P', pidFile, '-d', galleryDir, '--',
      path.join(galleryDir, 'gallery.cgi')], {
      stdio: 'ignore', timeout: startWithin,
      // As the configuration's comment starts them: the collection's error page in their environment.
      env: { ...process.env, GALLERY_ERROR_TEMPLATE: serverErrorPage ? path.join(galleryDir, 'error.html') : '' },
    });
  } catch (error) {
    throw new Error(`spawn-fcgi did not start the workers within ${startWithin / 1000} s: ${error.message}`, { cause: error });
  }
  const pids = () => readIfThere(pidFile).split('\n').filter(Boolean).map(Number);
  const stop = () => killAll(pids().map((pid) => ({ pid })), 'SIGTERM');
  return { pids, stop, socket };
}

/**
 * Starts `kind` ("lighttpd" or "apache" with the program as a CGI program,
 * "lighttpd-fastcgi" or "nginx-fastcgi" with resident workers) serving a
 * copy of examples/gallery, or of the folder galleryFrom (one that
 * `gallery make` wrote, say).
 * options: cgi (the built gallery.cgi), sourceDir (the project), workDir (a
 * folder of its own under the build tree, emptied first), extraFiles (name →
 * content, written into the gallery folder, e.g. further control files),
 * galleryFrom (the gallery folder to serve instead of the example),
 * extraConfig (lines appended to a lighttpd configuration), linkedProgram
 * (the program installed elsewhere, as a package puts it in
 * /usr/lib/cgi-bin, and the gallery folder holding a link to it), pageLength
 * (the length the redirect of / asks for: 5 for the example, else 20).
 * serverErrorPage (false: the configuration without its GALLERY_ERROR_TEMPLATE,
 * so that a gallery that is gone gets the program's own page).
 * Returns { origin, galleryDir, runDir, stop() }.
 */
export async function startGalleryServer(kind, { cgi, sourceDir, workDir, extraFiles = {}, galleryFrom = null, extraConfig = '', linkedProgram = false, pageLength = galleryFrom ? 20 : 5, serverErrorPage = true }) {
  const program = findProgram(serverPrograms[kind]);
  if (!program) throw new Error(`${serverPrograms[kind]} is not installed`);
  if (!fs.existsSync(cgi)) throw new Error(`gallery.cgi has not been built: ${cgi} is missing`);

  // What an earlier run left running in this folder would go on serving
  // from files removed below, unseen: end it first, and say so.
  const stale = processesOf(null, path.resolve(workDir));
  if (stale.length > 0) {
    console.log(`# ending what an earlier run left running in ${workDir}: ${describeProcesses(stale)}`);
    killAll(stale, 'SIGKILL');
    const stuck = await processesEnd(() => processesOf(null, path.resolve(workDir)), stopWithin);
    if (stuck.length > 0) throw new Error(`processes of an earlier run in ${workDir} did not end after SIGKILL: ${describeProcesses(stuck)}`);
  }
  fs.rmSync(workDir, { recursive: true, force: true });
  fs.mkdirSync(workDir, { recursive: true });
  let runDir = workDir;
  let scratch = null;
  // Started as root, httpd serves as an unprivileged account, which must be
  // able to reach the gallery and write its log; a build tree under /root is
  // out of its reach, so the gallery then goes to a scratch folder.
  let serveAs = null;
  if (kind === 'apache') {
    if (isRoot) {
      const user = accountIds('www-data') ? 'www-data' : 'nobody';
      serveAs = { user, group: execFileSync('id', ['-gn', user], { encoding: 'utf8' }).trim(), ...accountIds(user) };
      if (!traversableByOthers(workDir)) {
        runDir = scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gallery-apache-'));
        fs.writeFileSync(path.join(workDir, 'WHERE'), `${runDir}\n`);
      }
    } else {
      serveAs = { user: os.userInfo().username, group: execFileSync('id', ['-gn'], { encoding: 'utf8' }).trim() };
    }
  }

  const galleryDir = path.join(runDir, 'gallery');
  fs.mkdirSync(path.join(runDir, 'htdocs'), { recursive: true });
  fs.chmodSync(runDir, 0o755);
  fs.chmodSync(path.join(runDir, 'htdocs'), 0o755);
  fs.cpSync(galleryFrom ?? path.join(sourceDir, 'examples', 'gallery'), galleryDir, { recursive: true });
  if (linkedProgram) {
    const installed = path.join(runDir, 'lib', 'cgi-bin', 'gallery.cgi');
    fs.mkdirSync(path.dirname(installed), { recursive: true, mode: 0o755 });
    fs.copyFileSync(cgi, installed);
    fs.chmodSync(installed, 0o755);
    fs.symlinkSync(installed, path.join(galleryDir, 'gallery.cgi'));
  } else {
    fs.copyFileSync(cgi, path.join(galleryDir, 'gallery.cgi'));
    fs.chmodSync(path.join(galleryDir, 'gallery.cgi'), 0o755);
  }
  for (const [name, content] of Object.entries(extraFiles)) fs.writeFileSync(path.join(galleryDir, name), content);
  if (serveAs?.uid !== undefined) chownTree(galleryDir, serveAs.uid, serveAs.gid);

  const serverConfig = (text) => (serverErrorPage ? text : text.split('\n').filter((line) => line.trim().startsWith('#') || !line.includes('GALLERY_ERROR_TEMPLATE')).join('\n'));
  // A port found free may be taken before the server binds it: try again.
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    // The redirect of / asks for the pages' own length: the example's
    // templates hold five photos, a made gallery's --per-page.
    const values = { LISTEN_ADDR: '127.0.0.1', PORT: port, GALLERY_DIR: galleryDir, RUN_DIR: runDir, PAGE_LENGTH: pageLength };
    let confPath;
    let args;
    let workers = null;
    if (kind === 'lighttpd') {
      confPath = path.join(runDir, 'lighttpd.conf');
      fs.writeFileSync(confPath, serverConfig(fillTemplate(path.join(sourceDir, 'deploy', 'lighttpd.conf.in'), values)));
      args = ['-D', '-f', confPath];
    } else if (kind === 'lighttpd-fastcgi') {
      values.WORKERS = fastCgiWorkers;
      confPath = path.join(runDir, 'lighttpd.conf');
      fs.writeFileSync(confPath, serverConfig(fillTemplate(path.join(sourceDir, 'deploy', 'lighttpd-fastcgi.conf.in'), values)) + extraConfig);
      args = ['-D', '-f', confPath];
    } else if (kind === 'nginx-fastcgi') {
      values.USER_LINE = isRoot ? 'user root root;' : '';
      // The connections nginx keeps idle, for each of the template's 2
      // processes: the workers times 4, half of what they hold.
      values.KEPT_CONNECTIONS = fastCgiWorkers * 4;
      confPath = path.join(runDir, 'nginx.conf');
      fs.writeFileSync(confPath, serverConfig(fillTemplate(path.join(sourceDir, 'deploy', 'nginx-fastcgi.conf.in'), values)));
      args = ['-c', confPath, '-p', runDir, '-e', path.join(runDir, 'nginx-error.log')];
      workers = startSpawnedWorkers(runDir, galleryDir, serverErrorPage);
    } else {
      values.SERVER_USER = serveAs.user;
      values.SERVER_GROUP = serveAs.group;
      confPath = path.join(runDir, 'apache2.conf');
      fs.writeFileSync(confPath, serverConfig(fillTemplate(path.join(sourceDir, 'deploy', 'apache2.conf.in'), values)));
      args = ['-f', confPath, '-DFOREGROUND'];
    }
    // A process group of its own: httpd, stopping in the foreground, signals
    // its whole group, which would otherwise include this test. Its output
    // goes to a file: a pipe to this process, inherited by a worker that
    // outlived the server, would keep this process from ever ending.
    const outputFile = path.join(runDir, `${kind}-output.log`);
    const outputFd = fs.openSync(outputFile, 'w');
    let child;
    try {
      child = spawn(program, args, { stdio: ['ignore', outputFd, outputFd], detached: true });
    } finally {
      fs.closeSync(outputFd);
    }
    // Nor does the server keep this process alive: a test that ends without
    // stopping it ends, and the exit handler below ends the server.
    child.unref();
    const started = () => processesOf(child.pid, runDir);
    // However this process ends, nothing the server started outlives it.
    const killOnExit = () => killAll([{ pid: -child.pid }, ...started()], 'SIGKILL');
    process.once('exit', killOnExit);
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    let gone = null;
    exited.then((status) => (gone = status));

    // Ends the server and everything it started, each with a bound; throws
    // naming what was still running when its time was up.
    const end = async () => {
      const problems = [];
      if (workers) workers.stop();
      if (!gone) {
        child.kill('SIGTERM');
        if (!(await settlesWithin(exited, stopWithin))) {
          problems.push(`${kind} (pid ${child.pid}) did not stop within ${stopWithin / 1000} s of SIGTERM`);
          killAll([{ pid: -child.pid }], 'SIGKILL');
          if (!(await settlesWithin(exited, stopWithin))) problems.push(`${kind} (pid ${child.pid}) did not end after SIGKILL`);
        }
      }
      const left = await processesEnd(started, workersEndWithin);
      if (left.length > 0) {
        problems.push(`processes that ${kind} started were still running ${workersEndWithin / 1000} s after it stopped (killed now): ${describeProcesses(left)}`);
        killAll(left, 'SIGKILL');
        const stuck = await processesEnd(started, stopWithin);
        if (stuck.length > 0) problems.push(`and did not end after SIGKILL: ${describeProcesses(stuck)}`);
      }
      process.removeListener('exit', killOnExit);
      return problems;
    };

    const deadline = Date.now() + startWithin;
    let up = false;
    while (!gone && Date.now() < deadline) {
      if (await connects(port)) {
        up = true;
        break;
      }
      await sleep(50);
    }
    if (up) {
      let stopping = null;
      const stop = () => {
        stopping ??= end().then((problems) => {
          if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
          if (problems.length > 0) throw new Error(`stopping ${kind} on ${port}: ${problems.join('; ')}`);
        });
        return stopping;
      };
      return { origin: `http://127.0.0.1:${port}`, galleryDir, runDir, stop, pid: child.pid, workers };
    }
    const wasGone = gone;
    const problems = await end();
    const output = readIfThere(outputFile);
    const errorLog = readIfThere(path.join(runDir, { apache: 'apache2-error.log', 'nginx-fastcgi': 'nginx-error.log' }[kind] ?? 'lighttpd-error.log'));
    const inUse = /in use|Address already/i.test(output + errorLog);
    if (!inUse || attempt >= 3 || problems.length > 0) {
      const why = wasGone ? `it exited (${JSON.stringify(wasGone)})` : `port ${port} took no connection within ${startWithin / 1000} s`;
      throw new Error(`${kind} did not start: ${why}${problems.length > 0 ? `; ${problems.join('; ')}` : ''}:\n${output}\n${errorLog}`);
    }
  }
}
