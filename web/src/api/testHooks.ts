// Hooks for the end-to-end tests, installed only when the test harness sets `__quarnE2E` on the
// window before the page's scripts run. A test can answer one command (or one action of a
// multiplexed command) in place of a backend body that is not built yet, deliver an event as if
// the backend had sent it, read the calls the page made, and make a call the way the page makes
// its calls. Everything else reaches the real backend unchanged.

import { detectTransport, setTransport, type Args, type EventHandler, type Transport } from './bridge';

export interface StubAnswer {
  ok: boolean;
  value: unknown;
  /** Milliseconds before the answer arrives. */
  delay?: number;
  /** The answer waits until the test calls `release` with the same key. */
  held?: boolean;
}

export interface TestHooks {
  /** Asks through the page's confirmation dialog (there is no screen that asks yet). */
  confirm?: (req: { title: string; message: string; danger?: boolean; confirmText?: string }) => Promise<boolean>;
  /** Answers `command` (or "command:action") from now on; null removes the stub. */
  stub(key: string, answer: StubAnswer | null): void;
  emit(event: string, payload: unknown): void;
  /** Lets the answers of a `held` stub that wait go. */
  release(key: string): void;
  /** Calls a command as the page does (through a stub, when one answers it). */
  call(command: string, args?: Args): Promise<unknown>;
  calls: { command: string; args: Args }[];
}

export function installTestHooks(
  host: { __quarnTest?: unknown },
  extras: Pick<TestHooks, 'confirm'> = {},
  base: Transport = detectTransport(),
): TestHooks {
  const stubs = new Map<string, StubAnswer>();
  const handlers = new Map<string, Set<EventHandler>>();
  const calls: TestHooks['calls'] = [];
  const waiting = new Map<string, (() => void)[]>();

  const transport: Transport = {
    invoke(command, args) {
      calls.push({ command, args });
      const req = (args as { req?: { action?: unknown } }).req;
      const key = req && stubs.has(`${command}:${String(req.action)}`) ? `${command}:${String(req.action)}` : command;
      const stub = stubs.get(key);
      if (!stub) return base.invoke(command, args);
      return new Promise((resolve, reject) => {
        const answer = () => setTimeout(() => (stub.ok ? resolve(stub.value) : reject(stub.value)), stub.delay ?? 0);
        if (!stub.held) return answer();
        waiting.set(key, [...(waiting.get(key) ?? []), answer]);
      });
    },
    async listen(event, handler) {
      const off = await base.listen(event, handler);
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        off();
        set.delete(handler);
      };
    },
    late: base.late ? (handler) => base.late!(handler) : undefined,
  };
  setTransport(transport);

  const hooks: TestHooks = {
    stub(key, answer) {
      if (answer) stubs.set(key, answer);
      else stubs.delete(key);
    },
    release(key) {
      const answers = waiting.get(key) ?? [];
      waiting.delete(key);
      for (const answer of answers) answer();
    },
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h({ event, id: 0, payload });
    },
    call: (command, args = {}) => transport.invoke(command, args),
    calls,
    ...extras,
  };
  host.__quarnTest = hooks;
  return hooks;
}
