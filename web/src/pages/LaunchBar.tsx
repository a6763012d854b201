// The strip along the bottom: the instance picker, the running tasks' progress or the quick
// chips, and the button that starts the selected instance or stops the game. It owns the log
// dialog. When the middle of the bar is too narrow for the chips' names they show their icons
// only (the names stay as tooltips and accessible names) and the account name gives way, so
// every action stays reachable down to the narrowest window.

import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { Modal } from '../components/Modal';
import { useAppModel, useLogLines, useLogOpen, useTasks } from '../state/app';
import { nextStage } from '../state/launch';
import type { LogEntry } from '../state/logs';
import { inStartOrder } from '../state/tasks';
import { InstancePicker, LaunchButton, QuickChips, TaskProgressStrip } from './LaunchBarParts';
import { FoldedToasts } from './Overlays';
import './LaunchBar.css';

export { percentOf } from './LaunchBarParts';

export function LaunchBar() {
  const app = useAppModel();
  const logs = useLogLines();
  const logOpen = useLogOpen();
  const { busy, running, progress: progressMap } = useTasks();
  // The job that began first holds the bar until it ends: two jobs' events interleave, and the
  // bar does not flip between them.
  const entries = useMemo(() => inStartOrder(progressMap), [progressMap]);
  const progress = entries[0] ?? null;

  // The stage only moves forward within one task: it follows the busy value and the shown job's
  // task id, and goes back to 0 when nothing runs.
  const task = progress?.task ?? null;
  const hasProgress = progress !== null;
  const [stage, setStage] = useState({ busy, task, hasProgress, reached: 0 });
  if (stage.busy !== busy || stage.task !== task || stage.hasProgress !== hasProgress) {
    setStage({ busy, task, hasProgress, reached: nextStage(stage.reached, busy, task, hasProgress) });
  }

  return (
    <footer className="launchbar" aria-label="启动栏">
      <InstancePicker />
      <div className="lb-center">
        {progress !== null || busy !== null ? (
          <TaskProgressStrip busy={busy} entries={entries} stage={stage.reached} />
        ) : (
          <QuickChips />
        )}
      </div>
      <FoldedToasts />
      <LaunchButton busy={busy} running={running} />
      {logOpen && <LogDialog logs={logs} onClear={app.log.clear} onClose={() => app.log.open.set(false)} />}
    </footer>
  );
}

function LogDialog({ logs, onClear, onClose }: { logs: LogEntry[]; onClear: () => void; onClose: () => void }) {
  const viewer = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);

  // Stays at the newest line unless the user scrolled up to read.
  useLayoutEffect(() => {
    const el = viewer.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [logs]);

  return (
    <Modal
      title="游戏与任务日志"
      wide
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClear}>
            <Trash2 size={15} />
            清空日志
          </button>
          <button type="button" className="btn" onClick={onClose}>
            关闭
          </button>
        </>
      }
    >
      <div
        className="log-viewer log-dialog-viewer"
        ref={viewer}
        data-testid="log-viewer"
        tabIndex={0}
        role="log"
        aria-label="日志内容"
        onScroll={(e) => {
          const el = e.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
        }}
      >
        {logs.length === 0 ? (
          <div className="log-row muted">暂无日志记录</div>
        ) : (
          logs.map((l) => (
            <div key={l.id} className={`log-row log-${l.level}`}>
              {l.text}
            </div>
          ))
        )}
      </div>
    </Modal>
  );
}

