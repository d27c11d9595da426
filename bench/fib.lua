-- Iterative Fibonacci numbers modulo 1000000007: the 100,000,000th one.
local a, b = 0, 1
for _ = 1, 100000000 do
  a, b = b, (a + b) % 1000000007
end
print(string.format("%d", a))
