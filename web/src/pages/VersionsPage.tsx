// The versions page: the game versions of the manifest by release type and a text filter, the
// install dialog with the loader choice, and the import of a modpack file from disk.

import { useCallback, useEffect, useMemo, useState } from 'react';
import {
  Download,
  FileArchive,
  FolderOpen,
  History,
  Layers,
  LoaderCircle,
  RefreshCw,
  Sparkles,
  Upload,
} from 'lucide-react';
import { BusyButton, FilterField, Segmented, SideItem } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { GrassBlockIcon } from '../components/PixelIcons';
import { ListSkeleton } from '../components/Skeleton';
import { useAppModel, useBusy, useSettings, type ManifestVersion } from '../state/app';
import { failedText } from '../state/errors';
import { useRequest, useRequestState } from '../state/request';
import './VersionsPage.css';

export type TypeFilter = 'release' | 'snapshot' | 'old';

/** Rows the list shows at most; the filter narrows the rest down. */
export const MAX_ROWS = 120;
/** Loader versions the select offers at most. */
export const MAX_LOADER_VERSIONS = 80;

const loaderOptions = [
  { value: 'vanilla', label: '原版' },
  { value: 'fabric', label: 'Fabric' },
  { value: 'forge', label: 'Forge' },
  { value: 'neoforge', label: 'NeoForge' },
  { value: 'quilt', label: 'Quilt' },
];

const typeItems = [
  { value: 'release' as const, label: '正式版客户端', icon: Layers },
  { value: 'snapshot' as const, label: '测试快照版', icon: Sparkles },
  { value: 'old' as const, label: '远古怀旧版', icon: History },
];

/** The manifest entries of one release type whose id holds the query, in manifest order. */
export function filterVersions(versions: ManifestVersion[], type: TypeFilter, query: string): ManifestVersion[] {
  const q = query.toLowerCase();
  return versions.filter((v) => {
    const t = String(v.type ?? '');
    if (type === 'old' ? !t.startsWith('old_') : t !== type) return false;
    return q === '' || String(v.id).toLowerCase().includes(q);
  });
}

/** The local date of a manifest time, or the text itself when it is not a date. */
export function releaseDate(text: string | undefined): string {
  if (!text) return '';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleDateString('zh-CN');
}

/** The default name of a new instance: the version id, with "-{loader}" for a mod loader. */
export function defaultInstanceName(id: string, loader: string): string {
  return loader === 'vanilla' ? id : `${id}-${loader}`;
}

/**
 * What can help when the version list cannot be fetched. The official source asks Mojang alone,
 * so the mirror may help; the mirror source has already tried the mirror and then Mojang, so the
 * other source would not: the network, or later.
 */
export function manifestAdvice(source: string): string {
  return source === 'bmclapi'
    ? '镜像与官方源都没能给出版本列表，请检查网络连接或稍后重试'
    : '请检查网络连接，或在设置中切换到 BMCLAPI 镜像后重试';
}

const NO_VERSIONS: ManifestVersion[] = [];
const NO_LOADERS: string[] = [];

const PACK_FILTER = '整合包文件 (*.mrpack;*.zip)|*.mrpack;*.zip|所有文件 (*.*)|*.*';

export function VersionsPage() {
  const app = useAppModel();
  const settings = useSettings();
  const busy = useBusy();
  const manifest = useRequestState(app.manifest.request);

  const [typeFilter, setTypeFilter] = useState<TypeFilter>('release');
  const [versionQuery, setVersionQuery] = useState('');

  const [installTarget, setInstallTarget] = useState<ManifestVersion | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const packFields = usePackFields();

  const loadVersions = useCallback(
    async (force: boolean) => {
      const out = await app.manifest.load(force);
      // Shown once, in the notice above the list; the log keeps the whole text.
      if (out.ok || 'stale' in out) return;
      app.log.push('error', `获取版本列表失败：${out.error}`);
    },
    [app],
  );

  // Once per visit; the root keeps the manifest between visits.
  useEffect(() => {
    void loadVersions(false);
  }, [loadVersions]);

  const versions = manifest.data && Array.isArray(manifest.data.versions) ? manifest.data.versions : NO_VERSIONS;
  const latestIds = { release: manifest.data?.latest?.release ?? '', snapshot: manifest.data?.latest?.snapshot ?? '' };
  const shown = useMemo(
    () => filterVersions(versions, typeFilter, versionQuery).slice(0, MAX_ROWS),
    [versions, typeFilter, versionQuery],
  );

  const subtitle = latestIds.release || (manifest.loading ? '加载中' : manifest.error ? '获取失败' : '未知');

  return (
    <div className="split-page versions-page">
      <div className="sub-side">
        <div className="sub-sec-title">版本类型</div>
        {typeItems.map(({ value, label, icon: Icon }) => (
          <SideItem key={value} active={typeFilter === value} onClick={() => setTypeFilter(value)}>
            <Icon size={17} />
            {label}
          </SideItem>
        ))}
        <div className="sub-sec-title side-gap">本地导入</div>
        <button type="button" className="sub-item" onClick={() => setImportOpen(true)}>
          <Upload size={17} />
          导入本地整合包
        </button>
      </div>

      <section className="sub-main sub-stack" aria-label="版本列表">
        <div className="sec-bar">
          <div className="sec-bar-title">
            <h2>Minecraft 客户端下载</h2>
            <div className="muted small" data-testid="versions-subtitle">
              最新正式版：{subtitle} · 加速源鸣谢：BMCLAPI
            </div>
          </div>
          <div className="row-inline ver-tools">
            <FilterField
              value={versionQuery}
              onChange={setVersionQuery}
              label="筛选版本号"
              placeholder="筛选版本号，如 1.21.1 / 1.20.1 / 1.12.2"
            />
            <BusyButton className="btn btn-sm" busy={manifest.loading} onClick={() => void loadVersions(true)}>
              <RefreshCw size={15} className={manifest.loading ? 'spin' : undefined} />
              刷新
            </BusyButton>
          </div>
        </div>

        {manifest.error !== null && !manifest.loading && (
          <ErrorNotice
            testId="manifest-error"
            text={failedText('获取版本列表', manifest.error)}
            hint={manifest.data ? '下面是上次获取到的列表。' : `${manifestAdvice(settings.source)}。`}
            onRetry={() => void loadVersions(true)}
          />
        )}

        {manifest.loading && !manifest.data ? (
          <ListSkeleton rows={8} />
        ) : manifest.data ? (
          <div className="list-card" data-testid="version-list">
            {shown.length === 0 ? (
              <div className="empty">没有找到匹配的版本</div>
            ) : (
              shown.map((v) => (
                <div key={v.id} className="list-row ver-row" data-id={v.id}>
                  <GrassBlockIcon size={34} />
                  <div className="row-main">
                    <div className="row-inline">
                      <span className="row-title ver-num">Minecraft {v.id}</span>
                      {v.id === latestIds.release && <span className="badge badge-green">最新推荐</span>}
                      {v.id === latestIds.snapshot && <span className="badge">最新快照</span>}
                    </div>
                    <div className="muted tiny">发布日期：{releaseDate(v.releaseTime)}</div>
                  </div>
                  <button
                    type="button"
                    className="btn btn-primary btn-sm"
                    disabled={busy !== null}
                    onClick={() => setInstallTarget(v)}
                  >
                    <Download size={14} />
                    配置安装
                  </button>
                </div>
              ))
            )}
          </div>
        ) : null}
      </section>

      {installTarget && <InstallDialog target={installTarget} onClose={() => setInstallTarget(null)} />}
      {importOpen && <ImportPackDialog fields={packFields} onClose={() => setImportOpen(false)} />}
    </div>
  );
}


/** The install dialog of one version: the instance's name and the loader with its version. */
function InstallDialog({ target, onClose }: { target: ManifestVersion; onClose: () => void }) {
  const app = useAppModel();
  const settings = useSettings();
  const [instanceName, setInstanceName] = useState(target.id);
  const [chosenLoader, setChosenLoader] = useState('vanilla');
  const [chosenLoaderVersion, setChosenLoaderVersion] = useState('');
  const [loaders, queryLoaders, loaderRequest] = useRequest(app.api.loaderVersions);

  /**
   * The name follows the version and the loader; a loader's versions are asked for afresh,
   * and only the answer to the newest question is used.
   */
  const chooseLoader = async (target: ManifestVersion, loader: string) => {
    setChosenLoader(loader);
    setInstanceName(defaultInstanceName(target.id, loader));
    setChosenLoaderVersion('');
    if (loader === 'vanilla') {
      loaderRequest.reset();
      return;
    }
    await queryLoaders(loader, target.id, settings.source);
  };

  const startInstall = async () => {
    const loader = chosenLoader;
    // A loader is never installed under the bare game version: that name is its vanilla parent's.
    const name = instanceName.trim() || defaultInstanceName(target.id, loader);
    onClose();
    // Where the player lands when it ends is the flow's to decide: they may have moved on.
    if (loader === 'vanilla') await app.flows.installVanilla(target, name);
    else await app.flows.installLoader(loader, target.id, loaderVersion, name);
  };

  const loaderList = useMemo(() => (Array.isArray(loaders.data) ? loaders.data.map(String) : NO_LOADERS), [loaders.data]);
  // The version chosen in the select, else the newest one offered.
  const loaderVersion = loaderList.includes(chosenLoaderVersion) ? chosenLoaderVersion : (loaderList[0] ?? '');
  const installDisabled =
    loaders.loading || (chosenLoader !== 'vanilla' && (loaders.error !== null || loaderVersion === ''));
  const loaderName = loaderOptions.find((o) => o.value === chosenLoader)?.label ?? chosenLoader;

  return (
    <Modal
      title={`安装 Minecraft ${target.id}`}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={installDisabled}
            onClick={() => void startInstall()}
          >
            <Download size={15} />
            立即下载安装
          </button>
        </>
      }
    >
      <div className="form install-form">
        <label className="field span2">
          <span>实例名称</span>
          <input className="input" value={instanceName} onChange={(e) => setInstanceName(e.target.value)} />
        </label>
        <div className="field span2">
          <span>模组加载器（全系支持）</span>
          <Segmented
            value={chosenLoader}
            options={loaderOptions}
            onChange={(loader) => void chooseLoader(target, loader)}
          />
        </div>
        {chosenLoader !== 'vanilla' && (
          <div className="field span2">
            <span id="loader-version-label">
              {chosenLoader.toUpperCase()} 版本
              {!loaders.loading && loaders.error === null && loaderList.length > 0
                ? `（共 ${loaderList.length} 个可选）`
                : ''}
            </span>
            {loaders.loading ? (
              <span className="loader-wait muted small">
                <LoaderCircle size={15} className="spin" />
                正在查询可用加载器版本…
              </span>
            ) : loaders.error !== null ? (
              <ErrorNotice
                testId="loader-error"
                compact
                text={failedText(`查询 ${loaderName} 版本`, loaders.error)}
                onRetry={() => void chooseLoader(target, chosenLoader)}
              />
            ) : loaderList.length > 0 ? (
              <select
                className="input"
                aria-labelledby="loader-version-label"
                value={loaderVersion}
                onChange={(e) => setChosenLoaderVersion(e.target.value)}
              >
                {loaderList.slice(0, MAX_LOADER_VERSIONS).map((v) => (
                  <option key={v} value={v}>
                    {v}
                  </option>
                ))}
              </select>
            ) : loaders.data !== undefined ? (
              <span className="loader-none muted small">
                Minecraft {target.id} 暂无对应的 {chosenLoader.toLowerCase()} 版本
              </span>
            ) : null}
          </div>
        )}
      </div>
    </Modal>
  );
}

/** What the import dialog was given; the page keeps it for the next opening. */
function usePackFields() {
  const [importPath, setImportPath] = useState('');
  const [importName, setImportName] = useState('');
  return { importPath, setImportPath, importName, setImportName };
}

type PackFields = ReturnType<typeof usePackFields>;

/** The import of a modpack file from disk, under the pack's name or one typed here. */
function ImportPackDialog({ fields, onClose }: { fields: PackFields; onClose: () => void }) {
  const app = useAppModel();
  const { importPath, setImportPath, importName, setImportName } = fields;

  const browsePack = async () => {
    try {
      const picked = await app.api.pickFiles('选择本地整合包 (.mrpack / .zip)', PACK_FILTER, false);
      if (Array.isArray(picked) && picked[0]) setImportPath(picked[0]);
    } catch (e) {
      app.toasts.show(failedText('选择整合包文件', e), 'error');
    }
  };

  const startImport = async () => {
    const path = importPath.trim();
    if (!path) {
      app.toasts.show('请选择本地整合包文件', 'warn');
      return;
    }
    onClose();
    await app.flows.importPackFile(path, importName.trim() || null);
  };

  return (
    <Modal
      title="导入本地整合包 (.mrpack / .quarn.zip)"
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            取消
          </button>
          <button type="button" className="btn btn-primary" onClick={() => void startImport()}>
            <FileArchive size={15} />
            开始导入
          </button>
        </>
      }
    >
      <div className="form install-form">
        <div className="field span2">
          <span>整合包文件（支持 Fabric / Forge / NeoForge / Quilt 整合包）</span>
          <div className="row-inline root-field">
            <input
              className="input grow"
              value={importPath}
              placeholder="点击右侧浏览按钮选择文件…"
              aria-label="整合包文件"
              onChange={(e) => setImportPath(e.target.value)}
            />
            <button type="button" className="btn" onClick={() => void browsePack()}>
              <FolderOpen size={15} />
              浏览…
            </button>
          </div>
        </div>
        <label className="field span2">
          <span>自定义版本名称（留空则使用整合包默认名称）</span>
          <input
            className="input"
            value={importName}
            placeholder="可选"
            onChange={(e) => setImportName(e.target.value)}
          />
        </label>
      </div>
    </Modal>
  );
}
