// The dialogs that act on one whole instance: its new name, its crash analysis with the mod
// repair, and its own launch settings (kept by the page in local storage).

import { useEffect, useState, type ReactNode } from 'react';
import { FolderOpen, FolderSearch, Loader2, Wrench } from 'lucide-react';
import type { CrashReport, JavaInfo } from '../api/types';
import { Toggle, WindowSizeFields } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { useAppModel, useInstances, useInstanceSettings, useSettings } from '../state/app';
import { failedText } from '../state/errors';
import { oneDecimal } from '../state/format';
import { incompleteIn } from '../state/instances';
import { useRequest } from '../state/request';
import type { InstanceSettings } from '../state/settings';
import { RenameDialog } from './RenameDialog';

export function RenameInstanceModal({ oldId, onClose }: { oldId: string; onClose: () => void }) {
  const app = useAppModel();
  const settings = useSettings();
  const rename = async (next: string) => {
    await app.api.renameInstance(settings.root, oldId, next);
    app.settings.renameInstanceSetting(oldId, next);
    // What a failed install left missing is still missing under the new name.
    if (incompleteIn(app.instances.incomplete.get(), settings.root).includes(oldId)) {
      app.instances.markIncomplete(oldId, false);
      app.instances.markIncomplete(next, true);
    }
    if (app.settings.settings.get().selected === oldId) app.settings.setSettings({ selected: next });
    await app.instances.refresh();
    app.toasts.show(`已重命名为「${next}」`, 'success');
  };
  return (
    <RenameDialog
      title="重命名游戏版本"
      label="新的版本实例名称"
      initial={oldId}
      saveLabel="保存名称"
      onSave={rename}
      onClose={onClose}
    />
  );
}

export function CrashReportModal({ id, report, onClose }: { id: string; report: CrashReport; onClose: () => void }) {
  const app = useAppModel();
  const settings = useSettings();
  const instances = useInstances();
  const [repairing, setRepairing] = useState(false);
  const inst = instances.find((i) => i.id === id);
  const hints = Array.isArray(report.hints) ? report.hints : [];

  const openReports = async () => {
    // The folder the analysis read: the instance's game directory's "crash-reports".
    try {
      await app.api.openInstanceDir(settings.root, id, 'crash-reports');
    } catch (e) {
      app.toasts.show(failedText('打开崩溃报告目录', e), 'error');
    }
  };

  const repair = async () => {
    if (!inst) return;
    setRepairing(true);
    try {
      const r = await app.api.repairMods(settings.root, inst.id, inst.game_version, inst.loader);
      void app.instances.refresh();
      if (r.actions.length > 0) {
        for (const a of r.actions) app.log.push('success', `[一键修复] ${a}`);
        app.toasts.show(`已自动修复 ${r.actions.length} 项模组缺失/冲突，现在可以重新启动游戏！`, 'success');
        onClose();
      } else {
        app.toasts.show('已完成重复版本排查，暂未发现可自动补齐的缺失模组', 'info');
      }
    } catch (e) {
      app.toasts.show(failedText('自动修复', e), 'error');
    } finally {
      setRepairing(false);
    }
  };

  const canRepair = inst !== undefined && inst.loader !== 'Vanilla';
  return (
    <Modal
      title={`智能崩溃与日志体检 — ${id}`}
      wide
      className="crash-modal"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={() => void openReports()}>
            <FolderOpen size={15} /> 打开崩溃报告目录
          </button>
          {canRepair && (
            <button
              type="button"
              className="btn btn-primary"
              disabled={repairing}
              onClick={() => void repair()}
            >
              {repairing ? <Loader2 size={15} className="spin" /> : <Wrench size={15} />}
              {repairing ? '正在自动补齐缺失前置与去重…' : '一键自动修复模组缺失与冲突'}
            </button>
          )}
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            关闭
          </button>
        </>
      }
    >
      <div className="crash-hints" data-testid="crash-hints">
        {hints.map((h, i) => (
          <div key={i} className={`crash-hint-item${report.has_crash ? ' warn' : ''}`}>
            {h}
          </div>
        ))}
      </div>
      {report.content && (
        <>
          <div className="muted small log-source">来源文件：{report.file_name}</div>
          <pre className="log-viewer crash-content" tabIndex={0} aria-label="报告内容">
            {report.content}
          </pre>
        </>
      )}
    </Modal>
  );
}

function Section({
  title,
  desc,
  on,
  onToggle,
  children,
}: {
  title: string;
  desc: string;
  on: boolean;
  onToggle: (on: boolean) => void;
  children: ReactNode;
}) {
  return (
    <div className="set-item">
      <div className="set-item-head">
        <div>
          <div className="set-title">{title}</div>
          <div className="set-desc muted small">{desc}</div>
        </div>
        <div className="row-inline">
          <span className="muted small">{on ? '单独指定' : '跟随全局'}</span>
          <Toggle on={on} onChange={onToggle} label={`${title}：${on ? '单独指定' : '跟随全局'}`} />
        </div>
      </div>
      {on && children}
    </div>
  );
}

const javaFilter = 'Java (java.exe;javaw.exe)|java.exe;javaw.exe|所有文件 (*.*)|*.*';

export function InstanceSettingsModal({ instId, onClose }: { instId: string; onClose: () => void }) {
  const app = useAppModel();
  const settings = useSettings();
  const stored: InstanceSettings = useInstanceSettings()[instId] ?? {};
  const [memOn, setMemOn] = useState((stored.memory ?? null) !== null);
  const [memory, setMemory] = useState(stored.memory ?? settings.memory);
  const [javaOn, setJavaOn] = useState(!!stored.java);
  const [java, setJava] = useState(stored.java || settings.java);
  const [winOn, setWinOn] = useState((stored.winWidth ?? null) !== null || (stored.winHeight ?? null) !== null);
  const [width, setWidth] = useState(stored.winWidth ?? settings.winWidth);
  const [height, setHeight] = useState(stored.winHeight ?? settings.winHeight);
  const [jvmOn, setJvmOn] = useState(!!stored.extraJvm);
  const [jvm, setJvm] = useState(stored.extraJvm || settings.extraJvm);
  // A scan when the dialog opens and whenever the root changes; a failed one is said, not
  // shown as no Java found.
  const [scan, runScan] = useRequest(app.api.detectJava);
  const runtimes: JavaInfo[] = Array.isArray(scan.data) ? scan.data : [];
  useEffect(() => {
    void runScan(settings.root);
  }, [runScan, settings.root]);

  const browse = async () => {
    try {
      const picked = await app.api.pickFiles('选择 java.exe 或 javaw.exe', javaFilter, false);
      if (picked && picked.length > 0) setJava(picked[0]);
    } catch (e) {
      app.toasts.show(failedText('选择 Java', e), 'error');
    }
  };

  const save = () => {
    app.settings.updateInstanceSetting(instId, {
      memory: memOn ? memory : null,
      java: javaOn ? java : null,
      winWidth: winOn ? width : null,
      winHeight: winOn ? height : null,
      extraJvm: jvmOn ? jvm.trim() : null,
    });
    app.toasts.show(`已保存版本「${instId}」的独立配置`, 'success');
    onClose();
  };

  const reset = () => {
    app.settings.updateInstanceSetting(instId, null);
    app.toasts.show(`「${instId}」已恢复全部跟随全局设置`, 'info');
    onClose();
  };

  const custom = java !== 'auto' && !runtimes.some((r) => r.path === java);
  const number = (text: string, fallback: number) => {
    const n = Number.parseInt(text, 10);
    return Number.isFinite(n) && n !== 0 ? n : fallback;
  };

  return (
    <Modal
      title={`版本单独设置 — ${instId}`}
      wide
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={reset}>
            全部恢复跟随全局
          </button>
          <span className="grow" />
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            取消
          </button>
          <button type="button" className="btn btn-primary" onClick={save}>
            保存设置
          </button>
        </>
      }
    >
      <div className="form">
        <Section
          title="独立分配运行内存"
          desc={`关闭时跟随全局设置（当前全局 ${oneDecimal(settings.memory / 1024)} GB）；大型整合包建议分配 6–8 GB`}
          on={memOn}
          onToggle={setMemOn}
        >
          <div className="field">
            <span>
              最大内存：
              <b className="green-text">
                {memory} MB（{oneDecimal(memory / 1024)} GB）
              </b>
            </span>
            <input
              type="range"
              className="green-range"
              min={1024}
              max={16384}
              step={512}
              value={memory}
              aria-label="最大内存"
              onChange={(e) => setMemory(Number(e.target.value))}
            />
          </div>
        </Section>
        <Section
          title="独立 Java 路径"
          desc="关闭时跟随全局 Java 策略；可为老版本单独指定 Java 8 或为高版本指定 Java 21"
          on={javaOn}
          onToggle={setJavaOn}
        >
          <div className="row-inline">
            <select className="input grow" value={java} aria-label="Java" onChange={(e) => setJava(e.target.value)}>
              <option value="auto">智能自动选择 Java</option>
              {runtimes.map((r) => (
                <option key={r.path} value={r.path}>
                  Java {r.major} ({r.version}) — {r.path}
                </option>
              ))}
              {custom && <option value={java}>自定义：{java}</option>}
            </select>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => void browse()}>
              <FolderSearch size={14} /> 浏览…
            </button>
          </div>
          {scan.error !== null && (
            <ErrorNotice
              compact
              text={failedText('扫描本机 Java ', scan.error)}
              onRetry={() => void runScan(settings.root)}
            />
          )}
        </Section>
        <Section
          title="独立窗口分辨率"
          desc={`关闭时跟随全局分辨率（${settings.winWidth} × ${settings.winHeight}）`}
          on={winOn}
          onToggle={setWinOn}
        >
          <div className="row-inline">
            <WindowSizeFields
              width={width}
              height={height}
              onWidth={(text) => setWidth(number(text, 854))}
              onHeight={(text) => setHeight(number(text, 480))}
            />
          </div>
        </Section>
        <Section title="独立额外 JVM 参数" desc="关闭时跟随全局 JVM 参数" on={jvmOn} onToggle={setJvmOn}>
          <input
            className="input full"
            placeholder="例如 -XX:+AlwaysPreTouch"
            aria-label="额外 JVM 参数"
            value={jvm}
            onChange={(e) => setJvm(e.target.value)}
          />
        </Section>
      </div>
    </Modal>
  );
}
