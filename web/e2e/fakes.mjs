// The loopback services of the browser checks (tests/web/fake_services.cpp).
import { spawn } from 'node:child_process';
import net from 'node:net';

/**
 * Starts the loopback services (however long a busy machine takes; it fails when they end
 * first); resolves with {endpoints, base, stop}: the endpoint map's file
 * (for QUARN_ENDPOINTS), the services' address and the function that stops them.
 */
export function startFakes(binary, scratch) {
  const proc = spawn(binary, [scratch], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.on('exit', (code) => reject(new Error(`the fake services exited with ${code}`)));
    proc.stdout.on('data', (d) => {
      const line = (out += d).split('\n').find((l) => l.startsWith('{'));
      if (!line || !out.includes('\n')) return;
      proc.removeAllListeners('exit');
      resolve({ ...JSON.parse(line), stop: () => proc.kill('SIGTERM') });
    });
  });
}

/** Takes the manifest service down (503), has it answer a page that is no JSON ('garbage'), or brings it back. */
export async function setManifest(fakes, state) {
  const res = await fetch(`${fakes.base}/control/manifest/${state}`);
  if (!res.ok) throw new Error(`control/manifest/${state}: HTTP ${res.status}`);
}

/** A port on 127.0.0.1 that nothing listens on (taken and let go at once). */
export function closedPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}
