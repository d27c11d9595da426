-- Fannkuch of 10: every permutation of 0..9 in counting order, each flipped
-- by reversing its first perm[1] + 1 elements until 0 leads; prints the
-- checksum of the flip counts (with alternating signs) and the largest count.
-- The arrays are 1-based as Lua's tables are.
local n = 10
local perm, perm1, cnt = {}, {}, {}
for i = 1, n do
  perm1[i] = i - 1
  perm[i] = 0
  cnt[i] = 0
end
local r = n
local maxFlips, checksum, permCount = 0, 0, 0
while true do
  while r ~= 1 do
    cnt[r] = r
    r = r - 1
  end
  for i = 1, n do
    perm[i] = perm1[i]
  end
  local flips = 0
  local k = perm[1]
  while k ~= 0 do
    local i, j = 1, k + 1
    while i < j do
      local t = perm[i]
      perm[i] = perm[j]
      perm[j] = t
      i = i + 1
      j = j - 1
    end
    flips = flips + 1
    k = perm[1]
  end
  if flips > maxFlips then maxFlips = flips end
  if permCount % 2 == 0 then
    checksum = checksum + flips
  else
    checksum = checksum - flips
  end
  local done = false
  while true do
    if r == n then
      done = true
      break
    end
    local perm0 = perm1[1]
    for i = 1, r do
      perm1[i] = perm1[i + 1]
    end
    perm1[r + 1] = perm0
    cnt[r + 1] = cnt[r + 1] - 1
    if cnt[r + 1] > 0 then break end
    r = r + 1
  end
  if done then break end
  permCount = permCount + 1
end
print(checksum .. " " .. maxFlips)
