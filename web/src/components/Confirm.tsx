// The one confirmation dialog and its promise-returning entry point. A request that arrives
// while another is shown replaces it, and the replaced one answers false.

import { useEffect, useRef, useState } from 'react';
import { Modal } from './Modal';

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
}

type Receiver = (req: ConfirmRequest, settle: (answer: boolean) => void) => void;

let host: Receiver | null = null;

/** Asks the user; false at once when no host is mounted. */
export function showConfirm(req: ConfirmRequest): Promise<boolean> {
  const receive = host;
  if (!receive) return Promise.resolve(false);
  return new Promise((resolve) => receive(req, resolve));
}

interface Pending {
  req: ConfirmRequest;
  settle: (answer: boolean) => void;
}

export function ConfirmHost() {
  const [pending, setPending] = useState<Pending | null>(null);
  const current = useRef<Pending | null>(null);
  const cancelBtn = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const receive: Receiver = (req, settle) => {
      const replaced = current.current;
      current.current = { req, settle };
      setPending(current.current);
      replaced?.settle(false);
    };
    host = receive;
    return () => {
      if (host === receive) host = null;
      const left = current.current;
      current.current = null;
      left?.settle(false);
    };
  }, []);

  if (!pending) return null;
  const answer = (value: boolean) => {
    if (current.current !== pending) return;
    current.current = null;
    setPending(null);
    pending.settle(value);
  };
  const { req } = pending;
  return (
    <Modal
      title={req.title}
      topLayer
      // Keyboard focus starts on the safe answer; Enter then activates whichever button has the
      // focus (the browser's own button behaviour), and Escape cancels through the dialog frame.
      initialFocus={cancelBtn}
      onClose={() => answer(false)}
      footer={
        <>
          <button type="button" ref={cancelBtn} className="btn" onClick={() => answer(false)}>
            {req.cancelText || '取消'}
          </button>
          <button
            type="button"
            className={`btn ${req.danger ? 'btn-danger' : 'btn-primary'}`}
            onClick={() => answer(true)}
          >
            {req.confirmText || '确认'}
          </button>
        </>
      }
    >
      <p className="confirm-msg">{req.message}</p>
    </Modal>
  );
}
