// The account panel: the saved accounts and the active one, sign-in (Microsoft, a Yggdrasil
// skin site with the choice of a character, offline) and the wardrobe (a skin from a file or a
// premium player, previewed front and back, applied, reset or exported). `AccountModal` shows
// it in the wide dialog. The backend keeps no accounts: every account a command answers is
// stored in the settings, and every later call passes it back whole.

import { useState } from 'react';
import { Palette } from 'lucide-react';
import { Segmented } from '../components/Controls';
import { Modal } from '../components/Modal';
import { SkinBodyPreview } from '../components/Skin';
import { useActiveAccount, useSettings } from '../state/app';
import { accountKindLabel } from '../state/settings';
import { useMicrosoftSignIn, useOfflineForm, useWardrobe, useYggSignIn } from './accountForms';
import { kindBadge, MicrosoftPane, OfflinePane, SavedAccounts, WardrobePane, YggdrasilPane } from './AccountPanes';
import './AccountPanel.css';

export { littleSkinApiRoot } from './accountForms';

export type AccountTab = 'skin' | 'microsoft' | 'yggdrasil' | 'offline';

const tabs: { value: AccountTab; label: string }[] = [
  { value: 'skin', label: '角色皮肤' },
  { value: 'microsoft', label: '微软正版' },
  { value: 'yggdrasil', label: 'LittleSkin' },
  { value: 'offline', label: '离线角色' },
];

export function AccountModal({ initialTab = 'skin', onClose }: { initialTab?: AccountTab; onClose: () => void }) {
  return (
    <Modal
      title="角色皮肤衣柜 & 多账号管理"
      wide
      onClose={onClose}
      footer={
        <button type="button" className="btn btn-primary" onClick={onClose}>
          完成
        </button>
      }
    >
      <AccountPanel initialTab={initialTab} />
    </Modal>
  );
}

export function AccountPanel({ initialTab = 'skin' }: { initialTab?: AccountTab }) {
  const settings = useSettings();
  const active = useActiveAccount();
  const [tab, setTab] = useState<AccountTab>(initialTab);
  const wardrobe = useWardrobe(active);
  const microsoft = useMicrosoftSignIn();
  const ygg = useYggSignIn();
  const offline = useOfflineForm();

  const onSkinTab = tab === 'skin';
  const previewSkin = onSkinTab ? wardrobe.skin : (active?.skin ?? null);
  const previewSlim = onSkinTab ? wardrobe.model === 'slim' : active?.skin_model === 'slim';

  const changeTab = (next: string) => {
    setTab(next as AccountTab);
    ygg.back();
  };

  return (
    <div className="acc-panel">
      <div className="acc-left">
        <div className="acc-stage">
          <span className="acc-figures" title="左侧正面 · 右侧背面">
            <SkinBodyPreview skin={previewSkin} height={102} side="front" slim={previewSlim} />
            <SkinBodyPreview skin={previewSkin} height={102} side="back" slim={previewSlim} />
          </span>
          <div className="acc-stage-info">
            <div className="acc-stage-name clamp1">{active?.username ?? 'Steve'}</div>
            <div className="row-inline">
              <span className={kindBadge(active)}>{accountKindLabel(active)}</span>
              <span className="badge">{previewSlim ? 'Alex 细臂' : 'Steve 粗臂'}</span>
            </div>
            {onSkinTab ? (
              <p className="muted tiny">正面与背面双视角实时预览</p>
            ) : (
              <button type="button" className="btn btn-sm" onClick={() => changeTab('skin')}>
                <Palette size={14} /> 更换 / 导入角色皮肤
              </button>
            )}
          </div>
        </div>

        <SavedAccounts accounts={settings.accounts} active={active} />
      </div>

      <div className="acc-right">
        <h3 className="acc-heading">角色衣柜与账号登录</h3>
        <Segmented value={tab} options={tabs} onChange={changeTab} />
        {tab === 'skin' && <WardrobePane w={wardrobe} active={active} />}
        {tab === 'microsoft' && <MicrosoftPane ms={microsoft} />}
        {tab === 'yggdrasil' && <YggdrasilPane y={ygg} />}
        {tab === 'offline' && <OfflinePane o={offline} />}
      </div>
    </div>
  );
}
