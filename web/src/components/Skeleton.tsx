// Loading placeholders with a moving shimmer (stopped when reduced motion is asked for).

export function Skeleton({
  width = '100%',
  height = 14,
  radius,
}: {
  width?: number | string;
  height?: number | string;
  radius?: number | string;
}) {
  return <span className="skel" style={{ width, height, borderRadius: radius }} />;
}

export function CardGridSkeleton({ count = 9 }: { count?: number }) {
  return (
    <div className="res-grid" aria-busy="true">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="skel-card">
          <div className="res-card-top">
            <Skeleton width={48} height={48} radius={10} />
            <div className="grow skel-lines">
              <Skeleton width="72%" height={15} />
              <Skeleton width="50%" height={12} />
            </div>
          </div>
          <div className="skel-lines">
            <Skeleton width="96%" height={12} />
            <Skeleton width="80%" height={12} />
          </div>
          <div className="res-foot">
            <Skeleton width={72} height={28} radius={6} />
            <Skeleton width={88} height={28} radius={6} />
          </div>
        </div>
      ))}
    </div>
  );
}

export function ListSkeleton({ rows = 8 }: { rows?: number }) {
  return (
    <div className="list-card" aria-busy="true">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="list-row">
          <div className="row-main skel-lines">
            <Skeleton width="38%" height={14} />
            <Skeleton width="22%" height={11} />
          </div>
          <Skeleton width={76} height={28} radius={6} />
        </div>
      ))}
    </div>
  );
}
