// The failure of the last instance listing, where the instances are shown: what is listed may
// be out of date (or missing), and the listing can be asked again.

import { ErrorNotice } from '../components/ErrorNotice';
import { useAppModel, useInstances, useInstancesError } from '../state/app';
import { listFailedText } from '../state/instances';

export function InstancesError({ compact }: { compact?: boolean }) {
  const app = useAppModel();
  const error = useInstancesError();
  const listed = useInstances().length > 0;
  if (error === null) return null;
  return (
    <ErrorNotice
      compact={compact}
      testId="instances-error"
      text={listFailedText(error)}
      hint={listed ? '下面是上次读取到的版本。' : undefined}
      onRetry={() => void app.instances.refresh()}
    />
  );
}
