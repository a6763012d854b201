// The first-run wizard: confirm the game root, see the player account, install a first version
// (or go looking for a modpack). Every way out (skip, finish, Escape, the mask, the close
// button, the install, the market) goes through `onClose`, which marks the onboarding done.

import { useEffect, useState } from 'react';
import { Check, Compass, Download, LoaderCircle } from 'lucide-react';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { GrassBlockIcon } from '../components/PixelIcons';
import { RootField } from '../components/RootField';
import { useAppModel, useBusy, useInstances, useSettings, type ManifestVersion } from '../state/app';
import { userMessage } from '../state/errors';
import { latestOffer, lastWizardStep, stepState, wizardSteps, type Checked } from '../state/preferences';
import { AccountPanel } from './AccountPanel';
import { CheckNote, usePreferenceActions } from './SettingsPage';
import './OnboardingWizard.css';

export function OnboardingWizard({ onClose }: { onClose: () => void }) {
  const app = useAppModel();
  const instances = useInstances();
  const busy = useBusy();
  const hasInstances = instances.length > 0;
  const last = lastWizardStep(hasInstances);
  const [step, setStep] = useState(1);
  const [latest, setLatest] = useState<ManifestVersion | null>(null);
  const [loadingLatest, setLoadingLatest] = useState(false);
  const [latestError, setLatestError] = useState<string | null>(null);

  // The offer of step 3, asked each time the step opens without one (again after a failure,
  // which is said: the step without an offer would look as if there were nothing to install).
  const loadOffer = async () => {
    setLoadingLatest(true);
    setLatestError(null);
    const out = await app.manifest.load();
    if (out.ok) setLatest(latestOffer(out.value));
    else if ('error' in out) setLatestError(userMessage(out.error));
    setLoadingLatest(false);
  };
  const goTo = (n: number) => {
    setStep(n);
    if (n === 3 && !latest && !loadingLatest) void loadOffer();
  };

  const next = () => (step >= last ? onClose() : goTo(step + 1));

  const installLatest = () => {
    if (!latest) return;
    onClose();
    void app.flows.installVanilla(latest, latest.id);
  };

  return (
    <Modal
      title="欢迎使用我的世界夸恩 — 快速向导"
      wide
      className="wizard"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            跳过全部
          </button>
          <span className="grow" />
          {step > 1 && (
            <button type="button" className="btn btn-ghost" onClick={() => goTo(step - 1)}>
              上一步
            </button>
          )}
          <button type="button" className="btn btn-ghost" onClick={next}>
            跳过此步
          </button>
          <button type="button" className="btn btn-primary" onClick={next}>
            {step >= last ? '完成向导' : '下一步'}
          </button>
        </>
      }
    >
      <ol className="wizard-steps">
        {wizardSteps(hasInstances).map((s) => {
          const state = stepState(step, s.n, hasInstances);
          return (
            <li key={s.n} className={`wizard-step ${state}`} aria-current={state === 'current' ? 'step' : undefined}>
              <span className="wizard-badge">{state === 'done' ? <Check size={14} aria-label="已完成" /> : s.n}</span>
              {s.label}
            </li>
          );
        })}
      </ol>
      {step === 1 && <RootStep />}
      {step === 2 && <AccountPanel />}
      {step === 3 && (
        <div className="wizard-offer" data-testid="wizard-offer">
          <GrassBlockIcon size={54} />
          <h3>准备安装你的第一个 Minecraft 版本</h3>
          <p className="muted small">推荐使用最新正式版，国内 BMCLAPI 镜像自动加速并补全所需的 Java 运行环境。</p>
          {loadingLatest ? (
            <OfferLoading />
          ) : (
            <>
              {latestError !== null && (
                <ErrorNotice compact text={`查询最新正式版失败：${latestError}`} onRetry={() => void loadOffer()} />
              )}
              <div className="row-inline wizard-offer-actions">
                {latest && (
                  <button type="button" className="btn btn-lg btn-primary" disabled={busy !== null} onClick={installLatest}>
                    <Download size={16} />
                    一键安装最新正式版 {latest.id}
                  </button>
                )}
                <button
                  type="button"
                  className="btn btn-ghost"
                  onClick={() => {
                    onClose();
                    app.nav.go({ page: 'discover', kind: 'modpack' });
                  }}
                >
                  <Compass size={15} />
                  去资源中心找整合包
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </Modal>
  );
}

/** How long the offer's query runs before the wizard says that the download source is slow. */
export const SLOW_SOURCE_MS = 5000;

/** The download source as the wizard names it. */
function sourceName(source: string): string {
  return source === 'official' ? 'Mojang 官方源' : 'BMCLAPI 镜像';
}

/**
 * The offer being asked for; after a few seconds without an answer (a mirror that stalls can take
 * half a minute before the next address is asked), it says that the download source is slow.
 * Each query counts from its own start.
 */
function OfferLoading() {
  const source = useSettings().source;
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setSlow(true), SLOW_SOURCE_MS);
    return () => clearTimeout(t);
  }, []);
  return (
    <p className="muted small" role="status">
      <LoaderCircle size={15} className="spin" /> 正在查询最新正式版…
      {slow && <span className="wizard-slow">{sourceName(source)}响应较慢，请稍候</span>}
    </p>
  );
}

function RootStep() {
  const app = useAppModel();
  const settings = useSettings();
  const actions = usePreferenceActions();
  const [check, setCheck] = useState<Checked | null>(null);
  return (
    <div className="wizard-body">
      <div className="wizard-card">
        <GrassBlockIcon size={40} />
        <div>
          <h3>选择游戏文件存放位置</h3>
          <p className="muted small">
            所有下载的客户端版本、模组、材质光影与存档都会保存在这里。如果你电脑上已有旧的 <b>.minecraft</b>{' '}
            目录，可以直接选择它，夸恩会自动识别里面的全部版本与存档！
          </p>
        </div>
      </div>
      <div className="field">当前游戏存储目录</div>
      <RootField
        value={settings.root}
        label="当前游戏存储目录"
        picker="wizard"
        onCommit={async (path) => {
          setCheck(null);
          const r = await actions.commitRoot(path);
          // A commit overtaken by a later one leaves the field and its note to that one.
          if (!(r.ok && r.superseded)) setCheck(r);
          return r.ok;
        }}
        onError={(m) => app.toasts.show(m, 'error')}
      />
      <CheckNote result={check} testId="wizard-root-check" />
    </div>
  );
}

